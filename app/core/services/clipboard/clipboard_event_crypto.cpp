/*
 * Seals a private clipboard body into a signed event and opens it again. sealEvent encrypts the
 * body under a fresh CEK, wraps that CEK with the content key, adds both ciphertexts to the draft,
 * signs the payload and passes the result through validateEvent. openEvent goes the other way:
 * signature, CEK, body, then the rules for the plaintext. It does not call validateEvent, so form,
 * account and origin are the caller's to check separately. textBody produces the padded form that
 * checkTextBody demands, and textOf reads the text back out.
 */
#include "app/core/services/clipboard/clipboard_event_crypto.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavlimo::clipboard {

namespace {

using namespace protocol;

constexpr char kPayloadFields[] =
    "domain,protocol_version,crypto_suite,account_id,origin,event_id,device_id,origin_seq,generation_id,key_epoch,"
    "key_id,kind,content_type,delivery_intent,parent_event_id,created_at,expires_at,cek_nonce,wrapped_cek,body_nonce,"
    "body_ciphertext,body_sha256,attachments";
constexpr char kSuite[] = "XCHACHA20-POLY1305-IETF+ED25519";
constexpr qsizetype kMinBodyCiphertext = 16;
// The 16 is the Poly1305 tag: an empty body seals to 16 bytes, and the largest one to 262,144 + 16
// = 262,160.
constexpr qsizetype kMaxBodyCiphertext = ClipboardEventCrypto::kMaxPrivateBody + 16;

Json copied(const Json& payload, const char* domain, std::initializer_list<const char*> names)
{
    Json ad = {{"domain", domain}};
    for (const char* name : names)
        ad[name] = member(payload, name);
    return ad;
}

} // namespace

ClipboardEventCrypto::ClipboardEventCrypto(const ClipboardCryptoService& crypto)
    : crypto_(crypto)
    , attachments_(crypto)
{
}

// Binds the wrapped CEK to the content key's generation, epoch and id as well as to the event.
// Changing the name list changes the authenticated data, so events sealed before would no longer
// open.
Json ClipboardEventCrypto::cekAd(const Json& payload)
{
    return copied(payload, labels::kClipboardEventKeyAd,
                  {"account_id", "origin", "generation_id", "key_epoch", "key_id", "event_id", "device_id",
                   "origin_seq", "kind", "content_type"});
}

// Leaves out generation_id, key_epoch and key_id: the body is tied to the event and its CEK, and
// only the wrapping depends on which content key was used.
Json ClipboardEventCrypto::bodyAd(const Json& payload)
{
    return copied(payload, labels::kClipboardEventBodyAd,
                  {"account_id", "origin", "event_id", "device_id", "origin_seq", "kind", "content_type"});
}

Json ClipboardEventCrypto::sealEvent(QByteArrayView contentKey, const Json& draft, QByteArrayView privateBody,
                                     const SigningKeyPair& keys) const
{
    Json payload = clone(draft);
    object(payload);
    QByteArray cek = crypto_.random(32);
    // Runs on every way out, including an exception from encrypt, sign or validateEvent.
    const auto wipeCek = qScopeGuard([&] { wipeBytes(cek); });
    const QByteArray cekNonce = crypto_.random(24);
    const QByteArray bodyNonce = crypto_.random(24);

    // Both associated data sets read only members the draft already has, none of those added
    // below, so openEvent rebuilds the same values from the finished payload.
    const QByteArray wrappedCek = crypto_.encrypt(cek, contentKey, cekNonce, cekAd(payload));
    const QByteArray bodyCiphertext = crypto_.encrypt(privateBody, cek, bodyNonce, bodyAd(payload));
    payload["cek_nonce"] = b64(cekNonce).toStdString();
    payload["wrapped_cek"] = b64(wrappedCek).toStdString();
    payload["body_nonce"] = b64(bodyNonce).toStdString();
    payload["body_ciphertext"] = b64(bodyCiphertext).toStdString();
    payload["body_sha256"] = crypto_.hash(bodyCiphertext).toStdString();

    // Signing comes last because the signature has to cover the nonces, ciphertexts and digest
    // added above.
    Json event = crypto_.sign(payload, keys);
    // Account and origin are taken from the payload itself, so this call tests the remaining
    // rules. A privateBody over 262,144 bytes, for example, is refused here through its ciphertext
    // length.
    validateEvent(event, str(member(payload, "account_id")), str(member(payload, "origin")));
    return event;
}

Json ClipboardEventCrypto::validateEvent(const Json& event, const QString& accountId, const QString& origin) const
{
    fields(event, "payload,signature");
    bin(event.at("signature"), 64);
    const Json& payload = object(event.at("payload"));
    fields(payload, kPayloadFields);

    check(equalsText(payload.at("domain"), labels::kClipboardEvent) && equalsText(payload.at("protocol_version"), "2")
              && equalsText(payload.at("crypto_suite"), kSuite),
          "event domain/suite");
    check(equalsText(payload.at("account_id"), accountId.toStdString())
              && equalsText(payload.at("origin"), origin.toStdString()),
          "event account context");
    for (const char* name : {"event_id", "device_id", "key_id"})
        identifier(payload.at(name));
    for (const char* name : {"origin_seq", "generation_id", "key_epoch"})
        dec(payload.at(name), true);

    const QString kind = str(payload.at("kind"));
    check((kind == u"text" || kind == u"image") && equalsText(payload.at("content_type"), kind.toStdString()),
          "event kind");
    check(equalsText(payload.at("delivery_intent"), "live") || equalsText(payload.at("delivery_intent"), "history_only"),
          "event intent");
    if (!str(payload.at("parent_event_id")).isEmpty())
        identifier(payload.at("parent_event_id"));

    const qint64 createdAt = dec(payload.at("created_at"));
    const qint64 expiresAt = dec(payload.at("expires_at"));
    // Both bounds matter: with created_at 1000, an expires_at of 1000 is refused, 87400 is the
    // latest accepted and 87401 is too late.
    check(expiresAt > createdAt && expiresAt - createdAt <= kMaxLifetimeSeconds, "event expiry");

    bin(payload.at("cek_nonce"), 24);
    // 48 bytes are the 32-byte CEK plus its 16-byte tag.
    bin(payload.at("wrapped_cek"), 48);
    bin(payload.at("body_nonce"), 24);
    const QByteArray bodyCiphertext = unb64(str(payload.at("body_ciphertext")));
    check(bodyCiphertext.size() >= kMinBodyCiphertext && bodyCiphertext.size() <= kMaxBodyCiphertext,
          "body ciphertext length");
    // The digest covers the ciphertext, not the plaintext, so it can be checked without any key.
    check(equalsText(payload.at("body_sha256"), crypto_.hash(bodyCiphertext).toStdString()), "ciphertext digest");

    const Json& attachments = payload.at("attachments");
    check(attachments.is_array(), "attachments");
    // An image carries exactly one attachment and a text none; the count follows from the kind
    // checked above.
    check(attachments.size() == (kind == u"image" ? 1u : 0u), "attachment count");
    for (const Json& descriptor : attachments) {
        object(descriptor);
        fields(descriptor, "attachment_id,ciphertext_bytes,ciphertext_sha256,chunk_count");
        identifier(descriptor.at("attachment_id"));
        dec(descriptor.at("ciphertext_bytes"), true);
        dec(descriptor.at("chunk_count"), true);
        check(unb64(str(descriptor.at("ciphertext_sha256"))).size() == 32, "binary length");
    }
    return payload;
}

QByteArray ClipboardEventCrypto::openEvent(QByteArrayView contentKey, const Json& event,
                                           const QString& senderPublicKey) const
{
    // Comes before any payload member is used, so nothing is decrypted for an event whose
    // signature does not match the sender's key.
    crypto_.verifySigned(event, senderPublicKey);
    const Json& payload = event.at("payload");

    QByteArray cek = crypto_.decrypt(unb64(str(member(payload, "wrapped_cek"))), contentKey,
                                     unb64(str(member(payload, "cek_nonce"))), cekAd(payload));
    const auto wipeCek = qScopeGuard([&] { wipeBytes(cek); });
    check(cek.size() == 32, "CEK length");

    QByteArray body = crypto_.decrypt(unb64(str(member(payload, "body_ciphertext"))), cek,
                                      unb64(str(member(payload, "body_nonce"))), bodyAd(payload));
    auto wipeBody = qScopeGuard([&] { wipeBytes(body); });

    Json parsed = parseBytes(body);
    const auto wipeParsed = qScopeGuard([&] { wipeStrings(parsed); });
    object(parsed);
    // Serialising the parsed body again and comparing bytes leaves one accepted encoding per body:
    // extra blanks or another member order fail. The copy holds plaintext too, so it is wiped
    // before check can raise.
    QByteArray canonical = jcsBytes(parsed);
    const bool isCanonical = canonical == body;
    wipeBytes(canonical);
    check(isCanonical, "private body must be JCS");

    if (equalsText(payload.at("kind"), "text"))
        checkTextBody(parsed, body.size());
    else
        attachments_.validateManifest(parsed, payload);

    // Only a body that passed all checks reaches the caller intact. Without the dismissal the
    // guard could zero the very bytes being returned; every earlier exit still wipes them.
    wipeBody.dismiss();
    return body;
}

void ClipboardEventCrypto::checkTextBody(const Json& body, qsizetype length) const
{
    fields(body, "domain,text,padding");
    check(equalsText(body.at("domain"), labels::kClipboardPrivateBody), "private body domain");
    str(body.at("text"));
    const Json& padding = body.at("padding");
    check(padding.is_string()
              && std::all_of(padding.get_ref<const std::string&>().begin(), padding.get_ref<const std::string&>().end(),
                             [](char c) { return c == '.'; }),
          "padding");
    // length is that of the whole serialised body, not of the text: 256 and 512 pass, 0 and 300 do
    // not.
    check(length >= kTextBodyBlock && length % kTextBodyBlock == 0, "padding to multiple of 256");
}

QByteArray ClipboardEventCrypto::textBody(const QString& text)
{
    Json body = {{"domain", labels::kClipboardPrivateBody}, {"padding", ""}};
    body["text"] = text.toStdString();
    const auto wipeBody = qScopeGuard([&] { wipeStrings(body); });
    QByteArray unpadded = jcsBytes(body);
    const qsizetype length = unpadded.size();
    wipeBytes(unpadded);
    // Rounds up to the next full block. An unpadded length of 300 gives (300 + 255) / 256 = 2
    // blocks, so 512 bytes and 212 full stops; a length of 256 needs none. A full stop takes one
    // byte in JSON without escaping, so the second serialisation hits the target exactly.
    const qsizetype target = std::max(kTextBodyBlock, (length + kTextBodyBlock - 1) / kTextBodyBlock * kTextBodyBlock);
    body["padding"] = std::string(static_cast<std::size_t>(target - length), '.');
    return jcsBytes(body);
}

QByteArray ClipboardEventCrypto::textOf(const QByteArray& privateBody)
{
    Json body = parseBytes(privateBody);
    const auto wipeBody = qScopeGuard([&] { wipeStrings(body); });
    const Json& text = member(object(body), "text");
    // The result is dropped: the call is there for its check, and the bytes are then copied
    // straight from the JSON string. That copy outlives wipeBody and is the caller's to wipe.
    str(text);
    const std::string& utf8 = text.get_ref<const std::string&>();
    return QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace tavlimo::clipboard
