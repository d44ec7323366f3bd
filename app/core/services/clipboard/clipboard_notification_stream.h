#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

class QWebSocket;

namespace tavlimo::clipboard {

class HttpClipboardTransport;

// The relay's notification stream: an authenticated WebSocket that answers the relay's signed
// challenge and then reports what changed. Failures never reach the listener as errors: they
// become the notice "disconnected" and a reconnect after 1, 2, 4, 8, 16, 16 … seconds (plus up
// to 255 ms), starting again at 1 second once a connection reached "ready"; a stream the relay
// ends normally reconnects after about a second without a notice.
//
// Made by HttpClipboardTransport::notifications(). A listener must not delete the stream from
// inside one of its signals (use deleteLater); cancel() or destroying it ends it.
class ClipboardNotificationStream : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxFrameLength = 8192; // UTF-16 code units
    static constexpr std::chrono::seconds kOpenTimeout {15};
    static constexpr std::chrono::seconds kFrameTimeout {10};
    static constexpr qint64 kMaxChallengeLifetimeSeconds = 15;

    explicit ClipboardNotificationStream(HttpClipboardTransport& transport);
    ~ClipboardNotificationStream() override;

    void start();
    // Stops reading, closes the socket and ends the stream; no further notice.
    void cancel();
    bool isRunning() const { return stage_ != Stage::Ended; }

    // Called by the transport when it closes: the stream ends without a further notice.
    void endForClosedTransport() { cancel(); }

signals:
    // "ready", "inbox_changed", "devices_changed", "keys_changed" or "disconnected".
    void notice(const QString& notice);
    void ended();

private:
    enum class Stage { Idle, Token, Connecting, Challenge, Ready, Reading, Waiting, Ended };

    QCoro::Task<> connectWithToken();
    QCoro::Task<> reconnectAfter(std::chrono::milliseconds delay);
    void open(const QString& token);
    void onConnected();
    void onTextFrame(const QString& frame);
    void onDisconnected();
    void answer(const Json& challenge);
    void fail();
    void reconnectLater();
    void dropSocket();
    void expectWithin(std::chrono::seconds timeout);
    bool transportClosed() const;

    HttpClipboardTransport& transport_;
    Stage stage_ = Stage::Idle;
    int reconnects_ = 0;
    QWebSocket* socket_ = nullptr;
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace tavlimo::clipboard
