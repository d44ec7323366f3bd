#pragma once

#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class SigningKeyPair;

// One device's publication of one clipboard content: a signed event whose public payload the
// relay reads and whose private body (a padded text, or an image manifest) is sealed under a
// fresh content-encryption key (CEK), itself wrapped by the account's current content key. Both
// encryptions are bound by associated data to the event's identity, so a payload member changed
// after sealing makes the event unopenable even when re-signed.
class ClipboardEventCrypto {
public:
    static constexpr qsizetype kMaxPrivateBody = 262'144;
    static constexpr qsizetype kTextBodyBlock = 256;
    static constexpr qint64 kMaxLifetimeSeconds = 86'400;

    explicit ClipboardEventCrypto(const ClipboardCryptoService& crypto);

    // `draft` holds the 18 public members; it is not modified. Raises the protocol error of
    // validateEvent for a draft that breaks a rule: nothing is returned sealed that would not open.
    Json sealEvent(QByteArrayView contentKey, const Json& draft, QByteArrayView privateBody,
                   const SigningKeyPair& keys) const;
    // Checks the form only (not the signature); returns the payload.
    Json validateEvent(const Json& event, const QString& accountId, const QString& origin) const;
    // Verifies the signature with the sender's key and decrypts: the private body, the caller's
    // to wipe. Authentication failures raise CryptoError.
    QByteArray openEvent(QByteArrayView contentKey, const Json& event, const QString& senderPublicKey) const;

    static Json cekAd(const Json& payload);
    static Json bodyAd(const Json& payload);
    // The private text body, padded with full stops to a multiple of 256 bytes (at least 256).
    static QByteArray textBody(const QString& text);
    // The UTF-8 bytes of the "text" of a body that openEvent accepted.
    static QByteArray textOf(const QByteArray& privateBody);

private:
    void checkTextBody(const Json& body, qsizetype length) const;

    const ClipboardCryptoService& crypto_;
    ClipboardAttachmentCrypto attachments_;
};

} // namespace tavlimo::clipboard
