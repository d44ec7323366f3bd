#pragma once

#include "app/core/services/clipboard/clipboard_request_proofs.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkReply;

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class ClipboardIdentity;
class ClipboardNotificationStream;

// The only component that talks to the clipboard relay. Every attempt of every request carries
// the account's clipboard bearer token and a fresh proof signed with the device's identity key;
// 429 and 503 and network failures are retried twice, replies are capped, relay errors become
// ClipboardApiException, redirects are never followed. notifications() keeps an authenticated
// WebSocket open on which the relay announces changes.
//
// The owner keeps the transport, and the identity and crypto it was built over, alive until
// every request it started has returned; close() makes them return promptly.
class HttpClipboardTransport : public QObject {
    Q_OBJECT
public:
    using TokenProvider = std::function<QCoro::Task<QString>()>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    // The wait between attempts and before reconnecting the stream.
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    static constexpr qint64 kMaxResponseBytes = 33'554'432;
    static constexpr int kAttempts = 3;
    static constexpr std::chrono::seconds kStageTimeout {15};

    // Raises ArgumentError "Invalid clipboard origin" unless the origin and the API base (the
    // origin when none is given) are valid relay bases.
    HttpClipboardTransport(TokenProvider tokenProvider, QString accountId, const ClipboardCryptoService& crypto,
                           std::optional<QUrl> apiBase, const ClipboardIdentity& identity, QUrl origin,
                           Clock& clock, Delay delay = {});
    ~HttpClipboardTransport() override;

    // The body of a 2xx answer. Raises ClipboardApiException, the ProtocolError of the target
    // check, or StateError "Clipboard transport closed". A 2xx answer longer than
    // `maxResponseBytes` (at most kMaxResponseBytes), and any other longer than
    // kMaxResponseBytes, is refused with 413 "response_too_large" as soon as its head announces
    // it or its body passes it.
    QCoro::Task<QByteArray> request(QString method, QString target, QByteArray body = {}, bool candidate = false,
                                    qint64 maxResponseBytes = kMaxResponseBytes);

    // A stream of the relay's notices; it runs until the transport closes or it is cancelled.
    std::unique_ptr<ClipboardNotificationStream> notifications();

    // Ends the transport for good: in-flight requests are aborted, the streams end without a
    // further notice, and every later attempt fails with "Clipboard transport closed".
    void close();
    bool isClosed() const { return closed_; }

    const QUrl& origin() const { return origin_; }
    const QUrl& apiBase() const { return apiBase_; }

    // The headers of one attempt: bearer token, request proof and, for a device that is being
    // enabled, its signing public key.
    Headers headers(const QString& token, const QString& method, const QString& target, const QByteArray& body,
                    bool candidate) const;
    QCoro::Task<QString> token() const { return tokenProvider_(); }
    QCoro::Task<> delay(std::chrono::milliseconds duration) const { return delay_(duration); }
    // A random wait of 0 to 255 ms added to every backoff, so devices do not retry in step.
    std::chrono::milliseconds jitter() const;
    Clock& clock() const { return clock_; }
    const ClipboardCryptoService& crypto() const { return crypto_; }
    const ClipboardIdentity& identity() const { return identity_; }
    const QString& accountId() const { return accountId_; }

private:
    QCoro::Task<QByteArray> attempt(QString method, QString target, QByteArray body, bool candidate,
                                    qint64 maxResponseBytes);

    TokenProvider tokenProvider_;
    QString accountId_;
    const ClipboardCryptoService& crypto_;
    const ClipboardIdentity& identity_;
    QUrl origin_;
    QUrl apiBase_;
    Clock& clock_;
    Delay delay_;
    ClipboardRequestProofs proofs_;
    QNetworkAccessManager network_;
    bool closed_ = false;
    std::vector<QPointer<QNetworkReply>> inFlight_;
    std::vector<QPointer<ClipboardNotificationStream>> streams_;
};

} // namespace tavlimo::clipboard
