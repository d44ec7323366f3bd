/*
 * Seals and opens content-key envelopes and device labels with the account's wrap key, and signs
 * and checks device certificates with its issuer key pair. Sealing builds the readable members
 * first, then encrypts with all of them as associated data; opening checks form and account scope
 * before it decrypts over the same data. Bad input ends in an exception, never in a partial
 * result. Once dispose has run, both keys are gone and the object must not be used again.
 */
#include "app/core/services/clipboard/clipboard_account_crypto.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include <QScopeGuard>
#include <QStringDecoder>

#include <array>

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

// The member names that fields() gets when an object is opened. The sealing methods write the same
// sets, so a member added on one side has to be added on the other.
constexpr char kEnvelopeFields[] = "domain,protocol_version,crypto_suite,issuer,account_id,origin,user_key_id,"
                                   "generation_id,key_epoch,key_id,created_by_device_id,created_at,nonce,ciphertext";
constexpr char kLabelFields[] = "domain,issuer,account_id,origin,user_key_id,device_id,nonce,ciphertext";
constexpr char kCertificateFields[] = "domain,protocol_version,issuer,account_id,origin,user_key_id,device_id,"
                                      "signing_public_key,platform,issued_at";
constexpr char kEnvelopeSuite[] = "XCHACHA20-POLY1305-IETF";
constexpr std::array<const char*, 5> kPlatforms = {"macos", "windows", "linux", "ios", "android"};
constexpr std::array<const char*, 4> kScopeMembers = {"issuer", "account_id", "origin", "user_key_id"};
constexpr int kMaxLabelCodePoints = 64;

// Covers 0 to 31, DEL and the range up to 159: a tab (9) and U+0085 (133) are controls, a no-break
// space (160) is not.
bool isControl(uint codePoint) { return codePoint <= 31 || (codePoint >= 127 && codePoint <= 159); }

// Whole seconds since the epoch as decimal text; the division drops the milliseconds, so
// 1700000000999 becomes "1700000000".
std::string secondsText(const QDateTime& time) { return decimalText(time.toMSecsSinceEpoch() / 1000); }

} // namespace

// The wrap key is cloned and the key pair built from the seed, so this object holds its own
// secrets and wipes them itself. The crypto service is only referenced and has to outlive it.
ClipboardAccountCrypto::ClipboardAccountCrypto(const ClipboardCryptoService& crypto, const ClipboardAccountKeys& keys)
    : crypto_(crypto)
    , context_(keys.context())
    , kwrap_(keys.kwrap().clone())
    , kauth_(SigningKeyPair::fromSeed(keys.kauthSeed().view()))
{
}

ClipboardAccountCrypto::~ClipboardAccountCrypto() { dispose(); }

// The destructor calls this again after an explicit dispose, so both steps have to tolerate a
// second run.
void ClipboardAccountCrypto::dispose()
{
    kwrap_.wipe();
    kauth_->dispose();
}

QString ClipboardAccountCrypto::kauthPublicKey() const { return kauth_->publicKeyText(); }

Json ClipboardAccountCrypto::scope() const
{
    return Json {{"issuer", context_.issuer.toStdString()},
                 {"account_id", context_.accountId.toStdString()},
                 {"origin", context_.origin.toStdString()},
                 {"user_key_id", context_.userKeyId.toStdString()}};
}

// Stops at the first scope member that differs and names it, so an object of another account is
// refused with a clear message rather than a failed decryption.
void ClipboardAccountCrypto::checkScope(const Json& object) const
{
    const Json expected = scope();
    for (const char* name : kScopeMembers)
        if (member(object, name) != expected.at(name))
            throw ProtocolError(QStringLiteral("account context mismatch: ") + QLatin1String(name));
}

// Everything except nonce and ciphertext is authenticated, so changing, say, key_epoch in a sealed
// object makes its decryption fail. Sealing calls this before a ciphertext exists; erasing an
// absent name does nothing. The work is done on a copy, leaving the caller's object whole.
Json ClipboardAccountCrypto::associatedData(const Json& object)
{
    Json copy = clone(object);
    protocol::object(copy);
    copy.erase("nonce");
    copy.erase("ciphertext");
    return copy;
}

// Counts code points, not UTF-16 units: 64 emoji outside the basic plane pass although QString
// holds them as 128 units.
void ClipboardAccountCrypto::checkLabelText(const QString& label)
{
    const QList<uint> codePoints = label.toUcs4();
    check(!codePoints.isEmpty() && codePoints.size() <= kMaxLabelCodePoints, "label length");
    for (uint codePoint : codePoints)
        check(!isControl(codePoint), "label control character");
}

// Epoch comes before generation here, the reverse of their order in ClipboardContentKey; both are
// qint64, so swapped arguments would compile.
Json ClipboardAccountCrypto::sealEnvelope(QByteArrayView contentKey, const QDateTime& createdAt,
                                          const QString& createdByDeviceId, qint64 epoch, qint64 generation,
                                          const QString& keyId) const
{
    check(contentKey.size() == ClipboardCryptoService::kKeyLength, "CK length");
    Json envelope = {{"domain", labels::kClipboardKeyEnvelope}, {"protocol_version", "2"}, {"crypto_suite", kEnvelopeSuite}};
    envelope.update(scope());
    envelope["generation_id"] = decimalText(generation);
    envelope["key_epoch"] = decimalText(epoch);
    envelope["key_id"] = keyId.toStdString();
    envelope["created_by_device_id"] = createdByDeviceId.toStdString();
    envelope["created_at"] = secondsText(createdAt);
    // A fresh nonce for each sealing is essential, because one wrap key encrypts all envelopes and
    // labels of the account.
    const QByteArray nonce = crypto_.random(ClipboardCryptoService::kNonceLength);
    envelope["nonce"] = b64(nonce).toStdString();
    // All readable members have to be set by now; one added after this line would not be covered
    // and openEnvelope would compute different associated data.
    const QByteArray ciphertext = crypto_.encrypt(contentKey, kwrap_.view(), nonce, associatedData(envelope));
    envelope["ciphertext"] = b64(ciphertext).toStdString();
    return envelope;
}

ClipboardContentKey ClipboardAccountCrypto::openEnvelope(const Json& value) const
{
    const Json& envelope = object(value);
    fields(envelope, kEnvelopeFields);
    check(equalsText(envelope.at("domain"), labels::kClipboardKeyEnvelope)
              && equalsText(envelope.at("protocol_version"), "2")
              && equalsText(envelope.at("crypto_suite"), kEnvelopeSuite),
          "envelope domain/suite");
    checkScope(envelope);
    identifier(envelope.at("key_id"));
    identifier(envelope.at("created_by_device_id"));
    const qint64 generation = dec(envelope.at("generation_id"), true);
    const qint64 epoch = dec(envelope.at("key_epoch"), true);
    dec(envelope.at("created_at"));
    const QByteArray nonce = bin(envelope.at("nonce"), ClipboardCryptoService::kNonceLength);
    // The key's 32 bytes plus the 16-byte Poly1305 tag, 48 in all.
    const QByteArray ciphertext = bin(envelope.at("ciphertext"), ClipboardCryptoService::kKeyLength + 16);
    QByteArray key = crypto_.decrypt(ciphertext, kwrap_.view(), nonce, associatedData(envelope));
    // Clears the plain key on return and on a throw alike; the copy in the result is made before
    // the guard runs.
    const auto wipe = qScopeGuard([&] { wipeBytes(key); });
    check(key.size() == ClipboardCryptoService::kKeyLength, "CK length");
    return ClipboardContentKey {str(envelope.at("key_id")), generation, epoch, SecretBytes::copyOf(key)};
}

Json ClipboardAccountCrypto::sealLabel(const QString& deviceId, const QString& label) const
{
    checkLabelText(label);
    Json sealed = {{"domain", labels::kClipboardDeviceLabel}};
    sealed.update(scope());
    sealed["device_id"] = deviceId.toStdString();
    const QByteArray nonce = crypto_.random(ClipboardCryptoService::kNonceLength);
    sealed["nonce"] = b64(nonce).toStdString();
    sealed["ciphertext"] = b64(crypto_.encrypt(bytes(label), kwrap_.view(), nonce, associatedData(sealed))).toStdString();
    return sealed;
}

QString ClipboardAccountCrypto::openLabel(const Json& value) const
{
    const Json& sealed = object(value);
    fields(sealed, kLabelFields);
    check(equalsText(sealed.at("domain"), labels::kClipboardDeviceLabel), "label domain");
    checkScope(sealed);
    identifier(sealed.at("device_id"));
    const QByteArray nonce = bin(sealed.at("nonce"), ClipboardCryptoService::kNonceLength);
    // No fixed length is asked for here, since labels vary in size, unlike keys.
    const QByteArray ciphertext = unb64(str(sealed.at("ciphertext")));
    const QByteArray plaintext = crypto_.decrypt(ciphertext, kwrap_.view(), nonce, associatedData(sealed));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so the type must be spelled
    // out: with auto, hasError would be asked before anything was decoded. The stateless flag
    // makes a sequence cut off at the end an error too.
    const QString label = decoder.decode(plaintext);
    check(!decoder.hasError(), "invalid UTF-8");
    // The label was sealed by some device of the account, so the length and control character
    // rules are applied again here.
    checkLabelText(label);
    return label;
}

Json ClipboardAccountCrypto::issueCertificate(const QString& deviceId, const QDateTime& issuedAt,
                                              const QString& signingPublicKey) const
{
    Json payload = {{"domain", labels::kClipboardDeviceCertificate}, {"protocol_version", "2"}};
    payload.update(scope());
    payload["device_id"] = deviceId.toStdString();
    payload["signing_public_key"] = signingPublicKey.toStdString();
    payload["platform"] = kPlatform;
    payload["issued_at"] = secondsText(issuedAt);
    Json certificate = crypto_.sign(payload, *kauth_);
    // Runs the new certificate through the same checks a receiver applies, so a malformed device
    // id or signing key throws here instead of being sent out.
    verifyCertificate(certificate);
    return certificate;
}

// Accepts only certificates of this account: the scope must match and the signature must verify
// under the account's own issuer key. The result is built after the signature check, so no
// unverified value leaves the method.
ClipboardCertifiedDevice ClipboardAccountCrypto::verifyCertificate(const Json& value) const
{
    fields(value, "payload,signature");
    const Json& payload = object(value.at("payload"));
    fields(payload, kCertificateFields);
    check(equalsText(payload.at("domain"), labels::kClipboardDeviceCertificate)
              && equalsText(payload.at("protocol_version"), "2"),
          "certificate domain");
    checkScope(payload);
    identifier(payload.at("device_id"));
    bin(payload.at("signing_public_key"), 32);
    const Json& platform = payload.at("platform");
    check(std::any_of(kPlatforms.begin(), kPlatforms.end(), [&](const char* name) { return equalsText(platform, name); }),
          "platform");
    dec(payload.at("issued_at"));
    crypto_.verifySigned(value, kauthPublicKey());
    return ClipboardCertifiedDevice {str(payload.at("device_id")), str(platform), str(payload.at("signing_public_key"))};
}

// The result meets the rules of checkLabelText. " my\tpc " becomes "mypc", and code points beyond
// the 64th are dropped.
QString ClipboardAccountCrypto::safeLabel(const QString& text)
{
    QList<uint> kept;
    for (uint codePoint : text.trimmed().toUcs4())
        if (!isControl(codePoint) && kept.size() < kMaxLabelCodePoints)
            kept.append(codePoint);
    return kept.isEmpty() ? QString::fromLatin1(kPlatform) : QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

} // namespace tavlimo::clipboard
