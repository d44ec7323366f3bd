#pragma once

#include "app/core/services/account/zk/clipboard_account_context.h"
#include "app/core/utils/json.h"
#include "app/core/utils/secret_bytes.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <memory>

namespace tavlimo {
class ClipboardAccountKeys;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class SigningKeyPair;

// A content key of clipboard sync, opened from its envelope.
struct ClipboardContentKey {
    QString keyId;
    qint64 generation = 0;
    qint64 epoch = 0;
    SecretBytes key; // 32 bytes
};

// What a verified device certificate vouches for.
struct ClipboardCertifiedDevice {
    QString deviceId;
    QString platform;
    QString signingPublicKey; // unpadded base64url
};

// The cryptography that belongs to the account rather than to one device. Every device of the
// account derives the same wrap key and issuer key pair from the account's user key, so any of
// them opens every content-key envelope and device label and checks every device certificate,
// while the relay can do neither. Every object carries the account scope (issuer, account id,
// origin, user key id) and is refused under another.
class ClipboardAccountCrypto {
public:
    // The platform this build writes into the certificates it issues and uses as default label.
    static constexpr char kPlatform[] = "linux";

    ClipboardAccountCrypto(const ClipboardCryptoService& crypto, const ClipboardAccountKeys& keys);
    ~ClipboardAccountCrypto();
    ClipboardAccountCrypto(const ClipboardAccountCrypto&) = delete;
    ClipboardAccountCrypto& operator=(const ClipboardAccountCrypto&) = delete;

    const ClipboardAccountContext& context() const { return context_; }
    // base64url of the issuer's public key (43 characters).
    QString kauthPublicKey() const;

    Json sealEnvelope(QByteArrayView contentKey, const QDateTime& createdAt, const QString& createdByDeviceId,
                      qint64 epoch, qint64 generation, const QString& keyId) const;
    ClipboardContentKey openEnvelope(const Json& value) const;
    Json sealLabel(const QString& deviceId, const QString& label) const;
    QString openLabel(const Json& value) const;
    Json issueCertificate(const QString& deviceId, const QDateTime& issuedAt, const QString& signingPublicKey) const;
    ClipboardCertifiedDevice verifyCertificate(const Json& value) const;

    // A valid label from any text (a host name): trimmed, without control characters, at most
    // 64 code points, "linux" when nothing remains.
    static QString safeLabel(const QString& text);

    // Zeroes the wrap key and releases the issuer secret; nothing is used afterwards.
    void dispose();

private:
    Json scope() const;
    void checkScope(const Json& object) const;
    static Json associatedData(const Json& object);
    static void checkLabelText(const QString& label);

    const ClipboardCryptoService& crypto_;
    ClipboardAccountContext context_;
    SecretBytes kwrap_;
    std::unique_ptr<SigningKeyPair> kauth_;
};

} // namespace tavlimo::clipboard
