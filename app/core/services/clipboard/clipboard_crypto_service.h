#pragma once

#include "app/core/services/clipboard/clipboard_native_hash.h"
#include "app/core/utils/guarded_bytes.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tavlimo::clipboard {

class SigningKeyPair;

// The primitives every clipboard format is built on: random bytes and ids, SHA-256 hashes in
// base64url, XChaCha20-Poly1305-IETF with canonical-JSON associated data, and the one signed
// object form. One per process (ClipboardCryptoRuntime::load), shared by the whole engine;
// stateless, so it may be used from a worker thread as well.
class ClipboardCryptoService {
public:
    static constexpr qsizetype kKeyLength = 32;
    static constexpr qsizetype kNonceLength = 24;
    static constexpr qsizetype kTagLength = 16;

    explicit ClipboardCryptoService(ClipboardNativeHash hash);

    QByteArray random(qsizetype count) const;
    // base64url of `count` random bytes: 32 characters for the default 24.
    QString randomId(qsizetype count = 24) const;

    QByteArray sha256(QByteArrayView bytes) const { return hash_.sha256(bytes); }
    bool equal(const QByteArray& a, const QByteArray& b) const { return hash_.equal(a, b); }
    // base64url of the SHA-256 (43 characters).
    QString hash(QByteArrayView bytes) const;
    QString hashObject(const Json& object) const;

    // The key is copied into guarded memory for the operation; the caller wipes its own copy.
    // Raises CryptoError for a key, nonce or ciphertext of the wrong size and for a ciphertext
    // that does not authenticate; a non-canonical associated-data object raises its ProtocolError.
    QByteArray encrypt(QByteArrayView message, QByteArrayView key, QByteArrayView nonce, const Json& associatedData) const;
    QByteArray decrypt(QByteArrayView ciphertext, QByteArrayView key, QByteArrayView nonce,
                       const Json& associatedData) const;
    // The same AEAD under a key that already lives in guarded memory, with raw associated data.
    QByteArray encrypt(QByteArrayView message, const GuardedBytes& key, QByteArrayView nonce,
                       QByteArrayView associatedData) const;
    QByteArray decrypt(QByteArrayView ciphertext, const GuardedBytes& key, QByteArrayView nonce,
                       QByteArrayView associatedData) const;

    // {"payload": a copy of the object, "signature": base64url Ed25519 over its canonical JSON}.
    Json sign(const Json& object, const SigningKeyPair& keys) const;
    // Raises ProtocolError ("unknown/missing field", "binary length", "invalid signature" …).
    void verifySigned(const Json& signedObject, const QString& publicKey) const;

private:
    ClipboardNativeHash hash_;
};

} // namespace tavlimo::clipboard
