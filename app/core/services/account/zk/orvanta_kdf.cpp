/*
 * Derives the sign-in keys from the password and wraps the user key under one of them. The
 * password is normalised and run through Argon2id to a master key, which HKDF splits by label into
 * the authentication hash and the KEK. wrapUserKey and unwrapUserKey are inverses and share the
 * prefix, label and byte layout, so they must change together. Refused input is reported as
 * ZkKdfException with a short code.
 */
#include "app/core/services/account/zk/orvanta_kdf.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/utils/base64.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sodium.h>

#include <exception>
#include <memory>

namespace tavlimo {

namespace {

constexpr qsizetype kNonceLength = 12;
// 60 bytes in all, which is 80 Base64 characters without padding, or 82 with the prefix.
constexpr qsizetype kEnvelopeLength = kNonceLength + 32 + 16;
const QString kEnvelopePrefix = QStringLiteral("1.");

// What the worker hands back: the master key or the error it raised. QFuture needs a copyable
// result, so the key travels in a shared holder that only the awaiting caller reads.
struct MasterKeyOutcome {
    std::shared_ptr<SecretBytes> key;
    std::exception_ptr error;
};

MasterKeyOutcome deriveInWorker(std::shared_ptr<QString> password, QByteArray salt, KdfParams params)
{
    MasterKeyOutcome result;
    try {
        result.key = std::make_shared<SecretBytes>(deriveMasterKey(*password, salt, params));
    } catch (...) {
        // The error is carried back as a value and raised again in the awaiting coroutine, which
        // leaves this function free to wipe the password on both paths.
        result.error = std::current_exception();
    }
    wipeText(*password);
    return result;
}

} // namespace

SecretBytes normalizePassword(const QString& password)
{
    QString normalized = password.normalized(QString::NormalizationForm_C);
    QByteArray utf8 = normalized.toUtf8();
    SecretBytes bytes = SecretBytes::copyOf(utf8);
    // Both intermediate forms are readable copies of the password, so they are wiped once the
    // bytes are in the secret buffer.
    wipeBytes(utf8);
    wipeText(normalized);
    return bytes;
}

SecretBytes deriveMasterKey(const QString& password, QByteArrayView salt, const KdfParams& params)
{
    params.validate();
    if (salt.size() < 16 || salt.size() > 32)
        throw ZkKdfException(QStringLiteral("bad_salt"));
    const SecretBytes passwordBytes = normalizePassword(password);
    // validate has already bounded all three values (m to at most 1048576), so the narrowing casts
    // lose nothing.
    const crypto::Argon2idCost cost {static_cast<std::uint32_t>(params.t), static_cast<std::uint32_t>(params.m),
                                     static_cast<std::uint32_t>(params.p)};
    return crypto::argon2id(passwordBytes.view(), salt, cost, kZkKeyLength);
}

QCoro::Task<SecretBytes> deriveMasterKeyAsync(const QString& password, QByteArray salt, KdfParams params)
{
    // The worker gets its own deep copy of the password, wiped when the worker is done with it.
    // A plain function and a named future: g++ 12 mishandles capturing lambdas in co_await.
    auto passwordCopy = std::make_shared<QString>(password.data(), password.size());
    QFuture<MasterKeyOutcome> derivation = QtConcurrent::run(&deriveInWorker, passwordCopy, salt, params);
    const MasterKeyOutcome outcome = co_await derivation;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // The outcome is const, but the key behind its shared pointer is not, so it can be moved out
    // instead of copied.
    co_return std::move(*outcome.key);
}

SecretBytes zkHkdf(QByteArrayView inputKeyMaterial, QByteArrayView info)
{
    return crypto::hkdfSha256(inputKeyMaterial, {}, info, kZkKeyLength);
}

SecretBytes deriveAuthHash(const SecretBytes& masterKey) { return zkHkdf(masterKey.view(), labels::kZkAuthHash); }

SecretBytes deriveKek(const SecretBytes& masterKey) { return zkHkdf(masterKey.view(), labels::kZkKek); }

QString wrapUserKey(const SecretBytes& kek, const SecretBytes& userKey)
{
    // A fresh nonce for each wrap, because AES-GCM must not see the same nonce twice under one
    // key.
    const SecretBytes nonce = zkRandomBytes(kNonceLength);
    if (kek.size() != kZkKeyLength || userKey.size() != kZkKeyLength)
        throw ZkKdfException(QStringLiteral("bad_key_length"));
    const auto sealed = crypto::aes256GcmSeal(kek.view(), nonce.view(), labels::kZkProtectedUserKey, userKey.view());
    if (!sealed)
        throw ZkKdfException(QStringLiteral("bad_key_length"));
    // The nonce is stored in front of the sealed bytes so that unwrapUserKey can split it off by
    // length.
    return kEnvelopePrefix + base64::encode(nonce.view().toByteArray() + *sealed);
}

SecretBytes unwrapUserKey(const SecretBytes& kek, const QString& protectedUserKey)
{
    if (!protectedUserKey.startsWith(kEnvelopePrefix) || kek.size() != kZkKeyLength)
        throw ZkKdfException(QStringLiteral("bad_envelope"));
    QByteArray envelope;
    try {
        envelope = decodeStdBase64Strict(protectedUserKey.mid(kEnvelopePrefix.size()));
    } catch (const ZkKdfException&) {
        // The decoder's "bad_base64" becomes "bad_envelope", so the caller sees one code whichever
        // part of the text is at fault.
        throw ZkKdfException(QStringLiteral("bad_envelope"));
    }
    // This must come before first() and sliced() below, which require the view to be long enough.
    if (envelope.size() != kEnvelopeLength)
        throw ZkKdfException(QStringLiteral("bad_envelope"));
    const QByteArrayView view(envelope);
    auto userKey = crypto::aes256GcmOpen(kek.view(), view.first(kNonceLength), labels::kZkProtectedUserKey,
                                         view.sliced(kNonceLength));
    if (!userKey)
        throw ZkKdfException(QStringLiteral("bad_envelope"));
    return std::move(*userKey);
}

QByteArray decodeStdBase64Strict(const QString& text)
{
    // The shared decoder already refuses every non-canonical form: other alphabets, missing or
    // extra padding, blanks and non-zero unused bits.
    auto decoded = base64::decode(text, base64::Alphabet::Standard);
    // Encoding the bytes again must give exactly the same text, so each accepted value has a
    // single spelling.
    if (!decoded || base64::encode(*decoded) != text)
        throw ZkKdfException(QStringLiteral("bad_base64"));
    return *decoded;
}

SecretBytes zkRandomBytes(std::size_t count)
{
    // sodium_init may be called repeatedly: it gives 1 when the library is already initialised,
    // and only a negative value means failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium is not available");
    SecretBytes bytes(count);
    if (count > 0)
        randombytes_buf(bytes.data(), count);
    return bytes;
}

} // namespace tavlimo
