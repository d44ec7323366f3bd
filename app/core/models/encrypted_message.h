#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo {

// The optional fields of an envelope (a separate type so that it can be a default argument).
struct EncryptedMessageFields {
    std::optional<QString> ciphertext {};
    std::optional<QString> iv {};
    std::optional<QString> signature {};
    std::optional<QString> sessionKeyEncrypted {};
    std::optional<QString> publicKey {};
    std::optional<QString> signingPublicKey {};
    // Now when absent.
    std::optional<QDateTime> timestamp {};
    // A fresh random nonce when absent.
    std::optional<QString> nonce {};
    // A JSON object: the handshake's device information.
    std::optional<Json> metadata {};
};

// The WebSocket envelope: "handshake", "key_exchange" and "encrypted_message". An immutable
// value; what goes into the key and cipher fields belongs to the crypto and server code.
class EncryptedMessage {
public:
    static inline const QString kHandshake = QStringLiteral("handshake");
    static inline const QString kKeyExchange = QStringLiteral("key_exchange");
    static inline const QString kEncryptedMessage = QStringLiteral("encrypted_message");

    // Envelopes older than this many whole minutes are expired.
    static constexpr qint64 kMaxAgeMinutes = 5;

    using Fields = EncryptedMessageFields;

    EncryptedMessage(QString type, QString senderId, Fields fields = {}, const Clock& clock = Clock::system());

    static EncryptedMessage handshake(const QString& publicKey, const QString& senderId,
        std::optional<QString> signingPublicKey = std::nullopt, std::optional<QString> signature = std::nullopt,
        std::optional<Json> deviceInfo = std::nullopt, const Clock& clock = Clock::system());
    static EncryptedMessage keyExchange(const QString& publicKey, const QString& senderId, const QString& signature,
        const QString& signingPublicKey, const Clock& clock = Clock::system());

    // 16 bytes from the CSPRNG in URL-safe Base64 with padding: 24 characters ending in "==".
    static QString freshNonce();

    const QString& type() const { return type_; }
    const std::optional<QString>& ciphertext() const { return ciphertext_; }
    const std::optional<QString>& iv() const { return iv_; }
    const std::optional<QString>& signature() const { return signature_; }
    const QString& senderId() const { return senderId_; }
    const std::optional<QString>& sessionKeyEncrypted() const { return sessionKeyEncrypted_; }
    const std::optional<QString>& publicKey() const { return publicKey_; }
    const std::optional<QString>& signingPublicKey() const { return signingPublicKey_; }
    const QDateTime& timestamp() const { return timestamp_; }
    const QString& nonce() const { return nonce_; }
    const std::optional<Json>& metadata() const { return metadata_; }

    // Absent fields leave their key out; timestamp (local time) and nonce are always written.
    Json toJson() const;
    // The compact text of toJson: the WebSocket frame.
    QString toJsonString() const;
    // Throws RecordFormatError when "type" or "senderId" is not a text, an optional field has the
    // wrong type, or the timestamp cannot be read. A timestamp with "Z" or an offset is read in
    // that zone, one without as local time.
    static EncryptedMessage fromJson(const Json& map, const Clock& clock = Clock::system());

    // Age in whole minutes, fraction dropped, above kMaxAgeMinutes. A future stamp is never expired.
    bool isExpiredAt(const QDateTime& now) const;
    bool isExpired(const Clock& clock = Clock::system()) const { return isExpiredAt(clock.now()); }

    // "EncryptedMessage(type: …, senderId: …, encrypted: …, signed: …)" for log lines.
    QString toString() const;

private:
    QString type_;
    std::optional<QString> ciphertext_;
    std::optional<QString> iv_;
    std::optional<QString> signature_;
    QString senderId_;
    std::optional<QString> sessionKeyEncrypted_;
    std::optional<QString> publicKey_;
    std::optional<QString> signingPublicKey_;
    QDateTime timestamp_;
    QString nonce_;
    std::optional<Json> metadata_;
};

} // namespace tavlimo
