/*
 * Checks how an image is cut into encrypted chunks, described by a manifest and put together
 * again. The fixture seals a generated image under random keys, which yields an event, a manifest
 * and the chunks. The tests pass these on, intact or with something changed, and compare the error
 * raised. validateManifest() holds the manifest against the event's payload and never sees the
 * chunks, while openAttachment() takes the chunks and the manifest without the payload, so the two
 * cover different mistakes. The last test calls the encryption of a single chunk directly.
 */
#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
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

class ImageAttachments : public ::testing::Test {
protected:
    // This has to stay the first member: the initialisers of `attachments`, `keys` and `key` below
    // all use the service.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    ClipboardAttachmentCrypto attachments {*crypto};
    std::unique_ptr<SigningKeyPair> keys = SigningKeyPair::fromSeed(crypto->random(32));
    test::TestContentKey key {crypto->randomId(16), 1, 1, crypto->random(32)};

    // Sealing sets no size limit of its own, which lets a test seal an image that is one byte too
    // large and leave the refusal to validateManifest().
    test::SealedTestImage seal(const QByteArray& image) const
    {
        const Json draft = test::clipboardEventDraft(QStringLiteral("acct"), QStringLiteral("https://relay.example"),
                                                     QStringLiteral("dev_A"), key, QStringLiteral("image"), 1,
                                                     1'740'000'000);
        return test::sealTestImage(*crypto, draft, image, key, *keys);
    }
    // The reference points into `sealed`. With a temporary argument it may only be used within the
    // same statement.
    static const Json& payloadOf(const test::SealedTestImage& sealed) { return sealed.event.at("payload"); }
};

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The product alone would repeat every 256 bytes. Mixing in `i >> 9` changes the pattern every
    // 512 bytes: byte 0 is 0, but byte 512 is 1. Chunks put together in the wrong order therefore
    // give a different image.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return bytes;
}

} // namespace

TEST_F(ImageAttachments, ChunksFollowTheImageLength)
{
    // A full chunk is 4,194,304 bytes, of which 16 are the authentication tag, so 4,194,288 bytes
    // of image fill exactly one. No empty chunk follows, and the first chunk is also marked as the
    // last.
    const auto one = seal(patterned(4'194'288));
    ASSERT_EQ(one.chunks.size(), 1);
    EXPECT_EQ(one.manifest.at("chunks")[0].at("ad").at("is_last"), true);

    // The largest image is 5 × 4,194,288 = 20,971,440 bytes in full chunks plus 80 more, which
    // makes a sixth chunk of 80 + 16 bytes.
    const QByteArray largest = patterned(20'971'520);
    const auto six = seal(largest);
    ASSERT_EQ(six.chunks.size(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(six.chunks[i].size(), 4'194'304);
    EXPECT_EQ(six.chunks[5].size(), 80 + 16);
    EXPECT_NO_THROW(attachments.validateManifest(six.manifest, payloadOf(six)));
    EXPECT_EQ(attachments.openAttachment(six.chunks, six.manifest), largest);

    // The manifest still lists six chunks, so a list that ends early is refused instead of giving
    // a shortened image.
    const QList<QByteArray> five = six.chunks.mid(0, 5);
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.openAttachment(five, six.manifest); }), "missing chunks");

    // One more byte still fits into six chunks, so it is the byte total that is refused here, not
    // the number of chunks.
    const auto tooLarge = seal(patterned(20'971'521));
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.validateManifest(tooLarge.manifest, payloadOf(tooLarge)); }),
              "image limit");
}

TEST_F(ImageAttachments, ManifestChecksBindEveryChunkToItsEvent)
{
    // Two full chunks and one byte more: 8,388,577 = 2 × 4,194,288 + 1. With three chunks there is
    // a first, a middle and a last one to change.
    const auto sealed = seal(patterned(4'194'289 + 4'194'288));
    ASSERT_EQ(sealed.chunks.size(), 3);
    using Change = std::function<void(Json& manifest, Json& payload)>;
    // A change receives the payload as well because the manifest is compared with it; a row that
    // wants to get past that comparison has to alter both.
    struct Case {
        const char* what;
        Change change;
        const char* message;
    };
    // The message tells which check refused the manifest, so a row's change must still satisfy the
    // checks that run before the one it aims at. "01", for example, is a number but not in the one
    // accepted form, and swapped entries fail because each AD is tied to its place in the list.
    const std::vector<Case> cases = {
        {"extra member", [](Json& m, Json&) { m["note"] = "x"; }, "unknown/missing field"},
        {"domain", [](Json& m, Json&) { m["domain"] = "tavlimo-clipboard-chunk-v1"; }, "manifest domain"},
        {"attachment id", [](Json& m, Json&) { m["attachment_id"] = "a.b"; }, "protocol identifier"},
        {"key length", [](Json& m, Json&) { m["key"] = protocol::b64(QByteArray(31, 'k')).toStdString(); },
         "binary length"},
        {"total 0", [](Json& m, Json&) { m["total_plaintext_bytes"] = "0"; }, "integer range"},
        {"other attachment", [](Json& m, Json&) { m["attachment_id"] = "other"; }, "manifest/attachment binding"},
        {"other byte count", [](Json& m, Json&) { m["total_ciphertext_bytes"] = "5"; }, "manifest/attachment binding"},
        {"list shorter than count", [](Json& m, Json&) { m["chunks"].erase(2); }, "manifest chunks"},
        {"seven chunks",
         [](Json& m, Json& p) {
             // Both counts become 7 so that manifest and payload still agree, and four copies
             // bring the list from 3 entries to 7. The copies repeat a nonce too, yet the limit is
             // what gets reported, so it is checked first.
             m["chunk_count"] = "7";
             p["attachments"][0]["chunk_count"] = "7";
             for (int i = 0; i < 4; ++i)
                 m["chunks"].push_back(m["chunks"][0]);
         },
         "image limit"},
        {"reused nonce", [](Json& m, Json&) { m["chunks"][2]["nonce"] = m["chunks"][0]["nonce"]; }, "reused chunk nonce"},
        {"nonce length", [](Json& m, Json&) { m["chunks"][1]["nonce"] = "AAAA"; }, "binary length"},
        {"last chunk not last", [](Json& m, Json&) { m["chunks"][2]["ad"]["is_last"] = false; }, "chunk AD binding"},
        {"swapped chunks", [](Json& m, Json&) { std::swap(m["chunks"][0], m["chunks"][1]); }, "chunk AD binding"},
        {"plaintext length form", [](Json& m, Json&) { m["chunks"][0]["ad"]["plaintext_length"] = "01"; },
         "decimal string required"},
        {"ad member", [](Json& m, Json&) { m["chunks"][0]["ad"].erase("is_last"); }, "unknown/missing field"},
    };
    for (const Case& c : cases) {
        // Each row starts from fresh copies, otherwise the changes of earlier rows would add up.
        Json manifest = sealed.manifest;
        Json payload = payloadOf(sealed);
        c.change(manifest, payload);
        EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.validateManifest(manifest, payload); }), c.message)
            << c.what;
    }
}

TEST_F(ImageAttachments, OpeningRefusesChunksThatDoNotAddUp)
{
    // One byte more than a full chunk holds, so there are two chunks, the second with a single
    // byte of image.
    const QByteArray image = patterned(4'194'289);
    const auto sealed = seal(image);

    // The chunks themselves are intact and decrypt; only the digest over the joined image can show
    // that they do not belong to this manifest.
    Json otherDigest = sealed.manifest;
    otherDigest["plaintext_sha256"] = crypto->hash("another image").toStdString();
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.openAttachment(sealed.chunks, otherDigest); }),
              "attachment completeness/digest");

    // Each chunk is opened with the nonce and AD of the manifest entry at its position, so
    // exchanged chunks fail authentication. The tests ask only that a CryptoError is raised, not
    // for its wording.
    QList<QByteArray> swapped {sealed.chunks[1], sealed.chunks[0]};
    EXPECT_NE(raisedMessage<CryptoError>([&] { attachments.openAttachment(swapped, sealed.manifest); }), "<none>");

    Json otherLength = sealed.manifest;
    // The second chunk really holds 1 byte. The AD is authenticated along with the ciphertext, so
    // changing it is enough to make decryption fail.
    otherLength["chunks"][1]["ad"]["plaintext_length"] = "2";
    EXPECT_NE(raisedMessage<CryptoError>([&] { attachments.openAttachment(sealed.chunks, otherLength); }), "<none>");
}

TEST_F(ImageAttachments, EncryptingChecksTheChunkAgainstItsAd)
{
    // The AD announces 3 bytes of plaintext, which is why "four" is refused below and "abc" is
    // accepted. The sealed image is a temporary that lives to the end of this statement; `ad` is a
    // value of its own.
    Json ad = ClipboardAttachmentCrypto::chunkAd(payloadOf(seal("x")), QStringLiteral("att"), 1, 0, 3, 3);
    const QByteArray attachmentKey = crypto->random(32);
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.encryptAttachmentChunk(ad, attachmentKey, "four"); }),
              "chunk length");
    Json otherDomain = ad;
    otherDomain["domain"] = "tavlimo-clipboard-manifest-v1";
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { attachments.encryptAttachmentChunk(otherDomain, attachmentKey, "abc"); }),
              "chunk domain");
    const Json chunk = attachments.encryptAttachmentChunk(ad, attachmentKey, "abc");
    // Comparing the canonical text makes the order of the members irrelevant; the chunk must carry
    // exactly the AD that was authenticated.
    EXPECT_EQ(protocol::jcs(chunk.at("ad")), protocol::jcs(ad));
    EXPECT_EQ(protocol::unb64(protocol::str(chunk.at("ciphertext"))).size(), 3 + 16);
}
