#pragma once

#include "app/core/services/clipboard/signing_key_pair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tavlimo::clipboard {

// This device as one clipboard scope knows it: a random device id (named in every protocol
// object), an instance id that ties the scope's store file to this identity, the Ed25519 key pair
// that signs events, deletions and request proofs, and the key that seals the store.
class ClipboardIdentity {
public:
    ClipboardIdentity(QString deviceId, QString instanceId, std::unique_ptr<SigningKeyPair> signingKeyPair,
                      QByteArray storageKey);
    ~ClipboardIdentity();
    ClipboardIdentity(const ClipboardIdentity&) = delete;
    ClipboardIdentity& operator=(const ClipboardIdentity&) = delete;

    const QString& deviceId() const { return deviceId_; }
    const QString& instanceId() const { return instanceId_; }
    const SigningKeyPair& signingKeyPair() const { return *signingKeyPair_; }
    // Unpadded base64url of the signing public key (43 characters).
    QString signingPublicKey() const { return signingKeyPair_->publicKeyText(); }
    QByteArrayView storageKey() const { return storageKey_; }

    // Releases the signing secret and zeroes the store key. The identity is not used afterwards.
    void dispose();

private:
    QString deviceId_;
    QString instanceId_;
    std::unique_ptr<SigningKeyPair> signingKeyPair_;
    QByteArray storageKey_;
};

} // namespace tavlimo::clipboard
