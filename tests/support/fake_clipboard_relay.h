#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {
class ClipboardCryptoService;
} // namespace tavlimo::clipboard

namespace tavlimo::test {

// A clipboard relay on 127.0.0.1 that speaks the relay's HTTP API and notification stream as
// the clipboard engine expects them, for one account. It checks every request proof (signature
// with the device's key, bearer-token hash, body hash, method, target, origin, time and nonce),
// keeps the account's key state and device registry, a per-device inbox with cursors, the
// security-event log and attachment blobs, and lets a test script failures: error answers,
// oversized replies, redirects, dropped connections and stalls, and the stream's frames.
class FakeClipboardRelay : public QObject {
    Q_OBJECT
public:
    // One HTTP request as the relay saw it.
    struct Request {
        QString method;
        QString target; // path and query as on the request line
        QString route;  // the target after "/v2/clipboard/", without the query
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
        Json proof;       // the proof's payload as sent, or null
        QString deviceId; // who the proof says sent it
        QString rejection; // why the relay refused the proof; empty when accepted

        std::optional<QByteArray> header(const QByteArray& lowerName) const;
    };

    // What the relay does instead of answering one request.
    struct Failure {
        enum class Kind { Status, Redirect, Drop, BreakBody, Stall, StallBody, LargeBody };
        Kind kind = Kind::Status;
        int status = 503;
        QByteArray body;  // the error body (Status, Redirect), what is sent of it (StallBody)
        qint64 size = 0;  // the body size of a 200 answer (LargeBody), the size announced (StallBody)
        bool chunked = false; // the body is sent chunked, without an announced size (StallBody)

        // {"error":{"code": code}} with that status.
        static Failure answer(int status, const QString& code);
        static Failure raw(int status, QByteArray body);
        static Failure redirect(int status = 302);
        // Closes the connection before answering. Qt's HTTP client sends such a request again by
        // itself, with the same headers, up to three times before it reports the failure.
        static Failure drop() { return of(Kind::Drop); }
        // Sends the head of a 200 answer and breaks the connection in its body.
        static Failure breakBody() { return of(Kind::BreakBody); }
        static Failure stall() { return of(Kind::Stall); }
        // Sends the head of a 200 answer that announces `announced` bytes (none: a chunked body),
        // then `sent` of the body, and stalls.
        static Failure stallBody(std::optional<qint64> announced = 100, QByteArray sent = "{\"partial\":");
        static Failure largeBody(qint64 size);

    private:
        static Failure of(Kind kind);
    };

    // A device as the relay's registry holds it.
    struct Device {
        QString deviceId;
        Json certificate;
        Json label; // a sealed label or null
        QString status; // "enabled", "disabled", "revoked"
        QString signingKey;
        qint64 generation = 0;
        qint64 enabledAt = 0;
        qint64 statusChangedAt = 0;
        std::optional<qint64> lastActiveAt;
        qint64 inboxTail = 0; // the cursor of the last item queued for it
        std::vector<Json> inbox;
    };

    FakeClipboardRelay(const Clock& clock, const clipboard::ClipboardCryptoService& crypto,
                       QString accountId = QStringLiteral("acct_1"));
    ~FakeClipboardRelay() override;

    // The account whose devices the relay serves, once the account service has named it.
    void serveAccount(const QString& accountId) { accountId_ = accountId; }

    // "http://127.0.0.1:" + port: where requests and streams reach this relay (its API base).
    QUrl address() const;
    // The origin request proofs and stream answers must name: its address unless the relay
    // serves another one, as the maker's relay serves the product's web origin.
    QUrl origin() const { return servedOrigin_.value_or(address()); }
    QString originText() const { return origin().toString(); }
    void serveOrigin(const QUrl& origin) { servedOrigin_ = origin; }

    // The bearer token requests must carry; any non-empty one when unset.
    void requireToken(const QString& token) { requiredToken_ = token; }
    // The next `times` requests whose method matches and whose route starts with `routePrefix`
    // get `failure` instead of their answer.
    void failNext(const QString& method, const QString& routePrefix, Failure failure, int times = 1);
    // Seconds between a challenge and its "expires_at" (10 by default).
    void setChallengeLifetime(qint64 seconds) { challengeLifetime_ = seconds; }
    // Items per inbox and security-event page (100 by default).
    void setPageSize(int items) { pageSize_ = items; }
    void setRotationRequired(bool required) { rotationRequired_ = required; }
    // Rotation stays required after every rotation, as with a relay that never settles.
    void keepRequiringRotation(bool keep) { rotationRequired_ = rotationSticky_ = keep; }

    // What arrived.
    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> requestsTo(const QString& method, const QString& routePrefix) const;
    void clearRequests() { requests_.clear(); }
    int connectionsAccepted() const { return connectionsAccepted_; }

    // The account's state.
    Json keyState() const;
    Json deviceList() const;
    const Device* device(const QString& deviceId) const;
    qint64 generation() const { return generation_; }
    qint64 epoch() const { return epoch_; }
    qint64 registryVersion() const { return registryVersion_; }
    qint64 securityCursor() const;
    std::optional<QByteArray> blobChunk(const QString& attachmentId, int index) const;
    // Registers an enabled device without going through enabling, for tests of the transport
    // alone (no certificate) or of a relay that lists a device nobody enabled here.
    void admitDevice(const QString& deviceId, const QString& signingKey, Json certificate = nullptr);
    // As a relay that rewrites its registry: the device's listed status changes, the registry
    // version moves and the other devices are told.
    void setDeviceStatus(const QString& deviceId, const QString& status);
    // Queues an inbox item (its "cursor" is assigned here) for one device, as a sender would.
    qint64 enqueue(const QString& deviceId, Json item);
    void addSecurityEvent(const QString& type, const QString& subject, const QString& actor);

    // The notification stream: sockets that passed the challenge, and a notice to them.
    QList<QWebSocket*> readyStreams(const QString& deviceId = {}) const;
    void notify(const QString& deviceId, const QString& type);
    int streamConnectionsOpened() const { return streamsOpened_; }

private:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    struct Page {
        Json items;
        qint64 next = 0;
        bool more = false;
    };
    struct Upload {
        Json request;
        std::map<int, QByteArray> chunks;
    };
    class Connection;
    friend class Connection;

    void onNewConnection();
    void onStreamConnected();
    void onStreamFrame(QWebSocket* socket, const QString& frame);
    void handle(Connection& connection, Request request);
    QString checkProof(Request& request) const;
    std::optional<Failure> takeFailure(const Request& request);
    Answer route(const Request& request);

    Answer getKeyEnvelope(const Request& request);
    Answer putKeyEnvelope(const Request& request);
    Answer enableDevice(const Request& request);
    Answer disableDevice(const Request& request);
    Answer revokeDevice(const Request& request, const QString& deviceId);
    // The items of a log after the request's "cursor", at most one page of them.
    Page pageOf(const std::vector<Json>& log, const Request& request) const;
    Answer inboxPage(const Request& request);
    Answer securityPage(const Request& request);
    Answer postEvent(const Request& request);
    Answer postDeletion(const Request& request);
    Answer createUpload(const Request& request);
    Answer putChunk(const Request& request, const QString& uploadId, int index);
    Answer completeUpload(const QString& uploadId);
    Answer getBlobChunk(const QString& attachmentId, int index);

    bool applyRotation(const Json& rotation, qint64 expectedGeneration, qint64 epochStep, bool newGeneration);
    Json deviceJson(const Device& device) const;
    // Queues the item in every enabled device's inbox, the sender's included, and notifies them.
    void fanOut(const Json& item, const QString& notice);
    void notifyOthers(const QString& sender, const QString& type);
    qint64 now() const;

    const Clock& clock_;
    const clipboard::ClipboardCryptoService& crypto_;
    QString accountId_;
    std::optional<QUrl> servedOrigin_;
    QString requiredToken_;
    QTcpServer server_;
    QWebSocketServer streams_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Request> requests_;
    std::deque<std::tuple<QString, QString, Failure>> failures_;
    std::set<std::string> seenNonces_;
    int connectionsAccepted_ = 0;
    int streamsOpened_ = 0;
    qint64 challengeLifetime_ = 10;
    int pageSize_ = 100;

    qint64 generation_ = 0;
    qint64 epoch_ = 0;
    qint64 registryVersion_ = 0;
    bool rotationRequired_ = false;
    bool rotationSticky_ = false;
    QString userKeyId_;
    Json envelopes_ = Json::array();
    std::vector<Device> devices_;
    std::vector<Json> security_;
    std::map<std::string, Json> events_;
    std::map<QString, Upload> uploads_;
    std::map<QString, std::vector<QByteArray>> blobs_;

    struct Stream {
        QWebSocket* socket = nullptr;
        QString deviceId;
        Json challenge;
        bool ready = false;
    };
    std::vector<Stream> streamSockets_;
    std::deque<QString> pendingStreamDevices_;
    // Sockets handed to the WebSocket server; one whose handshake never ended has no owner.
    std::vector<QPointer<QTcpSocket>> handedToStreams_;
};

} // namespace tavlimo::test
