/*
 * Seals clipboard events on one simulated device and opens them on another, then checks that
 * altered events and bodies are refused with the expected error. An event travels as a draft,
 * which gets a private body, is sealed and signed, is validated against account and origin, and is
 * finally opened with the content key and the sender's public key. Validation looks at the form of
 * the event and opening at its signature and encryption, so the tests treat the two separately.
 * For images, the opened body is the manifest needed to decrypt the chunks. The fixture's keys are
 * random for each test, while the account, origin and clock are fixed.
 */
#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include "tests/support/clipboard_fixtures.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

// Account and origin go into the draft and are passed again to validateEvent, which refuses an
// event whose values differ from them.
const QString kAccount = QStringLiteral("acct_7");
const QString kOrigin = QStringLiteral("https://clipboard.example");
// The drafts' clock in seconds. The expiry cases are offsets from it, so they do not depend on
// when the tests run.
constexpr qint64 kNow = 1'740'000'000;

// Two devices of one account: the sender seals with its own crypto service and signing key,
// the receiver opens with another service instance and only the sender's public key.
class ClipboardEvents : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration. The services must stay above the event
    // crypto, the signing keys and the content key, which are all built from them.
    std::unique_ptr<ClipboardCryptoService> senderCrypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    std::unique_ptr<ClipboardCryptoService> receiverCrypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    ClipboardEventCrypto sender {*senderCrypto};
    ClipboardEventCrypto receiver {*receiverCrypto};
    std::unique_ptr<SigningKeyPair> senderKeys = SigningKeyPair::fromSeed(senderCrypto->random(32));
    // One content key for both sides, so when an event is refused the cause is the change a test
    // made and not a key mismatch.
    test::TestContentKey key {senderCrypto->randomId(16), 2, 5, senderCrypto->random(32)};

    // Only the kind and sequence number vary. The event id is the same on each call, so a test can
    // call this again to learn what a sealed event should contain.
    Json draft(const QString& kind = QStringLiteral("text"), qint64 originSeq = 1) const
    {
        return test::clipboardEventDraft(kAccount, kOrigin, QStringLiteral("dev_A"), key, kind, originSeq, kNow);
    }
    Json sealText(const QString& text) const
    {
        return sender.sealEvent(key.key, draft(), ClipboardEventCrypto::textBody(text), *senderKeys);
    }
    QByteArray open(const Json& event) const { return receiver.openEvent(key.key, event, senderKeys->publicKeyText()); }
    // The event with one change to its payload, signed again by the sender.
    Json resigned(const Json& event, const std::function<void(Json&)>& change) const
    {
        // Works on a copy, leaving the original event usable. Ciphertext and digests stay as they
        // were unless the change touches them; only the signature is made anew, so the result gets
        // past the signature check and reaches the later ones.
        Json payload = event.at("payload");
        change(payload);
        return senderCrypto->sign(payload, *senderKeys);
    }
    // An event whose private body is exactly `body`, sealed with the event's own rules.
    Json withBody(const QByteArray& body) const { return sender.sealEvent(key.key, draft(), body, *senderKeys); }
};

// Size of the canonical private body before padding. With empty text it gives the fixed overhead
// of member names, quotes and label, which the padding test subtracts to hit exact lengths.
qsizetype unpaddedLength(const std::string& text)
{
    return protocol::jcsBytes(Json {{"domain", labels::kClipboardPrivateBody}, {"padding", ""}, {"text", text}}).size();
}

} // namespace

TEST_F(ClipboardEvents, TextRoundTripsBetweenTwoDevices)
{
    // Mixes three-byte characters, one outside the basic plane, quotes and a newline, so both the
    // UTF-8 conversion and the JSON escaping have to be undone exactly.
    const QString text = QString::fromUtf8("Hello \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80 \"quoted\"\n");
    const Json event = sealText(text);
    const Json payload = receiver.validateEvent(event, kAccount, kOrigin);
    EXPECT_EQ(payload.at("event_id"), draft().at("event_id"));
    // A 32-byte digest is 256 bits; at 6 bits per character, unpadded base64 needs 43 characters.
    EXPECT_EQ(payload.at("body_sha256").get<std::string>().size(), 43u);
    const QByteArray body = open(event);
    EXPECT_EQ(QString::fromUtf8(ClipboardEventCrypto::textOf(body)), text);
    EXPECT_EQ(body.size() % 256, 0);
}

TEST_F(ClipboardEvents, ImageOfTwoChunksRoundTrips)
{
    // One byte more than the first chunk can hold. The first takes 4,194,288 bytes, which with a
    // 16-byte tag makes 4,194,304, and the last byte goes into a second chunk.
    QByteArray image(4'194'289, Qt::Uninitialized);
    // The buffer starts uninitialised, so each byte has to be written. Since 7 is odd, the pattern
    // runs through all 256 byte values before it repeats.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    const auto sealed = test::sealTestImage(*senderCrypto, draft(QStringLiteral("image")), image, key, *senderKeys);
    // Fatal on purpose, because the next lines index the second chunk.
    ASSERT_EQ(sealed.chunks.size(), 2);
    EXPECT_EQ(sealed.chunks[1].size(), 1 + 16);
    // The last-chunk mark is part of each chunk's associated data, so a cut-off image cannot pass
    // its final remaining chunk off as the end.
    EXPECT_EQ(sealed.manifest.at("chunks")[1].at("ad").at("is_last"), true);
    EXPECT_EQ(sealed.manifest.at("chunks")[0].at("ad").at("is_last"), false);

    const Json payload = receiver.validateEvent(sealed.event, kAccount, kOrigin);
    const QByteArray body = open(sealed.event);
    // The receiver takes the manifest from the decrypted body, not from the sender's copy, and
    // checks it against the signed payload before using it to open the chunks.
    const Json manifest = protocol::parseBytes(body);
    const ClipboardAttachmentCrypto attachments(*receiverCrypto);
    EXPECT_NO_THROW(attachments.validateManifest(manifest, payload));
    EXPECT_EQ(attachments.openAttachment(sealed.chunks, manifest), image);
}

TEST_F(ClipboardEvents, TextBodiesArePaddedToWholeBlocks)
{
    const qsizetype overhead = unpaddedLength("");
    struct Case {
        qsizetype unpadded;
        qsizetype expected;
    };
    // Both sides of the block edge: 256 bytes need no padding, 257 grow to 512 and 513 to 768. The
    // overhead case is an empty text, which still fills a whole block.
    for (const Case c : {Case {256, 256}, Case {257, 512}, Case {100, 256}, Case {overhead, 256}, Case {513, 768}}) {
        // Each x is one byte and needs no escaping, so 256 minus the overhead gives a body of
        // exactly 256. The subtraction must not go negative, so the overhead may be at most 100,
        // the smallest case.
        const std::string text(static_cast<std::size_t>(c.unpadded - overhead), 'x');
        ASSERT_EQ(unpaddedLength(text), c.unpadded);
        const QByteArray body = ClipboardEventCrypto::textBody(QString::fromStdString(text));
        EXPECT_EQ(body.size(), c.expected) << c.unpadded;
        // The padding has to fill the gap exactly, as in 512 - 257 = 255 characters, one byte
        // each.
        EXPECT_EQ(protocol::parseBytes(body).at("padding").get<std::string>().size(),
                  std::size_t(c.expected - c.unpadded));
    }
}

// Each case breaks one rule and expects the exact message, which shows that the intended check
// refused the event and not an earlier one. Changing the order of checks in validateEvent can
// therefore fail cases whose rule is still enforced.
TEST_F(ClipboardEvents, ValidationRefusesEachMalformedEvent)
{
    const Json event = sealText(QStringLiteral("x"));
    const Json image = test::sealTestImage(*senderCrypto, draft(QStringLiteral("image")), QByteArray(10, 'i'), key,
                                           *senderKeys).event;
    using Change = std::function<void(Json&)>;
    // Applies a change to the payload instead of the outer event. The inner lambda captures by
    // value because it outlives this call inside the table.
    const auto inPayload = [](Change change) { return [change](Json& e) { change(e["payload"]); }; };
    const auto set = [&](const char* name, Json value) {
        return inPayload([name, value](Json& p) { p[name] = value; });
    };
    struct Case {
        const char* what;
        Change change;
        const char* message;
        // Picks the image event as the starting point, for the rules on attachments that a text
        // event has no descriptor to break.
        bool onImage = false;
    };
    // Several values sit just past a limit: an expiry equal to the clock or 86,401 seconds after
    // it, a sequence number of 0 or of 20 digits, a body of 15 bytes where the tag alone takes 16.
    // "01" is refused for its leading zero, so that a number has a single spelling. Content type
    // and kind must agree, hence the same message for both.
    const std::vector<Case> cases = {
        {"third member", [](Json& e) { e["extra"] = nullptr; }, "unknown/missing field"},
        {"short signature", [](Json& e) { e["signature"] = "AAAA"; }, "binary length"},
        {"payload not an object", [](Json& e) { e["payload"] = "x"; }, "object required"},
        {"missing member", inPayload([](Json& p) { p.erase("expires_at"); }), "unknown/missing field"},
        {"extra member", set("note", "x"), "unknown/missing field"},
        {"domain", set("domain", "tavlimo-clipboard-other-v1"), "event domain/suite"},
        {"version", set("protocol_version", "3"), "event domain/suite"},
        {"suite", set("crypto_suite", "XCHACHA20"), "event domain/suite"},
        {"account", set("account_id", "acct_8"), "event account context"},
        {"origin", set("origin", "https://other.example"), "event account context"},
        {"event id", set("event_id", "a.b"), "protocol identifier"},
        {"key id", set("key_id", ""), "protocol identifier"},
        {"origin_seq 0", set("origin_seq", "0"), "integer range"},
        {"origin_seq 20 digits", set("origin_seq", "12345678901234567890"), "decimal length"},
        {"key_epoch 01", set("key_epoch", "01"), "decimal string required"},
        {"kind", set("kind", "file"), "event kind"},
        {"content type", set("content_type", "image"), "event kind"},
        {"intent", set("delivery_intent", "later"), "event intent"},
        {"parent not a string", set("parent_event_id", nullptr), "string required"},
        {"parent id", set("parent_event_id", "a b"), "protocol identifier"},
        {"expiry equal", set("expires_at", protocol::decimalText(kNow)), "event expiry"},
        {"expiry too late", set("expires_at", protocol::decimalText(kNow + 86'401)), "event expiry"},
        {"cek nonce", set("cek_nonce", "AAAA"), "binary length"},
        {"wrapped cek", set("wrapped_cek", protocol::b64(QByteArray(47, 'w')).toStdString()), "binary length"},
        {"body too short", set("body_ciphertext", protocol::b64(QByteArray(15, 'c')).toStdString()),
         "body ciphertext length"},
        {"body digest", set("body_sha256", senderCrypto->hash("other").toStdString()), "ciphertext digest"},
        {"attachments not a list", set("attachments", Json::object()), "attachments"},
        {"text with an attachment", set("attachments", image.at("payload").at("attachments")), "attachment count"},
        {"image without attachment", set("attachments", Json::array()), "attachment count", true},
        {"descriptor member",
         inPayload([](Json& p) { p["attachments"][0]["note"] = "x"; }), "unknown/missing field", true},
        {"descriptor digest",
         inPayload([](Json& p) { p["attachments"][0]["ciphertext_sha256"] = protocol::b64(QByteArray(31, 'd')).toStdString(); }),
         "binary length", true},
        {"descriptor count", inPayload([](Json& p) { p["attachments"][0]["chunk_count"] = "0"; }), "integer range", true},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the changes from adding up.
        Json mutated = c.onImage ? image : event;
        c.change(mutated);
        EXPECT_EQ(raisedMessage<ProtocolError>([&] { receiver.validateEvent(mutated, kAccount, kOrigin); }), c.message)
            << c.what;
    }
    // The accepted side of the limits: an expiry exactly 86,400 seconds after the clock, and an
    // empty parent id, although an empty key id is refused. The event is not signed again, and it
    // passes because validateEvent leaves the signature to openEvent.
    Json exactly = event;
    exactly["payload"]["expires_at"] = protocol::decimalText(kNow + 86'400);
    exactly["payload"]["parent_event_id"] = "";
    EXPECT_NO_THROW(receiver.validateEvent(exactly, kAccount, kOrigin));
}

TEST_F(ClipboardEvents, OpeningRefusesForgeriesWithTheirOwnErrorKinds)
{
    const Json event = sealText(QStringLiteral("secret"));
    Json badSignature = event;
    // Changed without signing again, so the signature no longer matches the payload. This must
    // surface as a ProtocolError, while the failures below come from decryption and are
    // CryptoErrors.
    badSignature["payload"]["delivery_intent"] = "history_only";
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { open(badSignature); }), "invalid signature");

    // A changed sequence number re-signed by the sender passes the form and the signature but not
    // the key wrap, whose associated data names it.
    const Json moved = resigned(event, [](Json& p) { p["origin_seq"] = "2"; });
    EXPECT_NO_THROW(receiver.validateEvent(moved, kAccount, kOrigin));
    EXPECT_NE(raisedMessage<CryptoError>([&] { open(moved); }), "<none>");

    // The event is untouched and correctly signed, so the wrong content key is the only cause
    // left.
    EXPECT_NE(raisedMessage<CryptoError>([&] {
        receiver.openEvent(senderCrypto->random(32), event, senderKeys->publicKeyText());
    }), "<none>");
}

TEST_F(ClipboardEvents, PrivateBodiesMustBeCanonicalAndPadded)
{
    const std::string label = labels::kClipboardPrivateBody;
    // Written by hand in canonical form, with sorted members and no spaces, so the cases can
    // depart from it one step at a time. The text is inserted unescaped and must not need
    // escaping.
    const auto body = [&](const std::string& padding, const std::string& text) {
        return QByteArray::fromStdString(R"({"domain":")" + label + R"(","padding":")" + padding + R"(","text":")" + text
                                         + R"("})");
    };
    // Fills with dots up to a total length, so the length must be at least that of the bare body.
    const auto paddedTo = [&](qsizetype length, const std::string& text) {
        const qsizetype bare = body("", text).size();
        return body(std::string(static_cast<std::size_t>(length - bare), '.'), text);
    };
    // Two blocks where one would do: opening asks for a whole number of blocks, not for the
    // smallest.
    EXPECT_EQ(QString::fromUtf8(ClipboardEventCrypto::textOf(open(withBody(paddedTo(512, "hi"))))), "hi");

    // Filled with trailing spaces to 256 bytes, so the length is not what gets it refused.
    const QByteArray nonCanonical = QByteArray::fromStdString(R"({"text":"hi","domain":")" + label
                                                              + R"(","padding":""})").leftJustified(256, ' ');
    struct Case {
        const char* what;
        QByteArray body;
        const char* message;
    };
    // The edits to padding and domain keep the length at 256. The space after the colon makes it
    // 257 and still expects the JCS message, so the canonical form is checked before the block
    // size. The 300-byte body is canonical and therefore reaches the size check.
    const Case cases[] = {
        {"300 bytes", paddedTo(300, "hi"), "padding to multiple of 256"},
        {"space in padding", paddedTo(256, "hi").replace("..", ". "), "padding"},
        {"members out of order", nonCanonical, "private body must be JCS"},
        {"space after colon", paddedTo(256, "hi").replace("\"text\":", "\"text\": "), "private body must be JCS"},
        {"domain", paddedTo(256, "hi").replace("private-body", "private-bodx"), "private body domain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raisedMessage<ProtocolError>([&] { open(withBody(c.body)); }), c.message) << c.what;
}

TEST_F(ClipboardEvents, SealingRefusesABodyThatWouldNotOpen)
{
    // One byte over 262,144, which is 1,024 blocks of 256.
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { withBody(QByteArray(262'145, 'b')); }), "body ciphertext length");
    Json bad = draft();
    // The sender meets the same message as validateEvent gives, so a bad draft fails before it
    // leaves the device.
    bad["kind"] = "file";
    EXPECT_EQ(raisedMessage<ProtocolError>([&] {
        sender.sealEvent(key.key, bad, ClipboardEventCrypto::textBody("x"), *senderKeys);
    }), "event kind");
}
