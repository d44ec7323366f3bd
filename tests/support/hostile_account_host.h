#pragma once

// A host on the user's network that is signed in to nothing and knows only the account id (the
// account service, the clipboard relay and every device ever signed in know it; so does anyone
// who guesses it). It holds keys of its own, computes what the account id lets anyone compute,
// announces itself by DNS-SD, takes the dials of the user's devices and dials them itself, and
// keeps every frame they send it, opened wherever they sealed one for its key.

#include "app/core/utils/json.h"
#include "tests/support/device_keys.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/memory_dns_sd.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketServer>

#include <memory>
#include <optional>
#include <vector>

namespace tavlimo::test {

class HostileAccountHost : public QObject {
    Q_OBJECT
public:
    // One connection a device opened to the host's listener.
    struct Dialled {
        QPointer<QWebSocket> socket;
        // The device's handshake as it came, and the X25519 key it presented.
        std::optional<Json> handshake;
        QString peerKey;
        // The host's challenge to the device.
        QByteArray challenge;
        // Every frame, and the inner message of every envelope the device sealed for the host.
        std::vector<Json> frames;
        std::vector<Json> opened;
        // The envelopes, as they came, that the mirror has not passed on yet.
        std::vector<QString> unrelayed;
    };

    // What the listener does with a device's handshake. `own`: answers with the host's own key
    // exchange, challenges the device and answers its challenge with forgedProof. `mirror` (for
    // the handshake of `mirrorTarget` only): answers with the device's own handshake as the key
    // exchange, dials the device back presenting that same handshake, and passes every envelope
    // between the two connections as it came.
    enum class Answer { own, mirror };

    HostileAccountHost(QString accountId, MemoryDnsSdNetwork& network);
    ~HostileAccountHost() override;

    // What the account id alone gives: the hint of the form that named the account, and the key
    // that sealed the token of the proofs that carried one.
    QString hintOfAccountId(qint64 nowMs) const;
    QByteArray sealKeyOfAccountId() const;

    // Announces the listener (replacing an earlier announcement).
    void announce(const QString& did, const std::optional<QString>& hint, std::optional<qint64> epoch,
                  const QString& dpk);
    void withdraw();

    // Dials the server at `port` as an account peer claiming `claimedId`, with `handshake` as it
    // is sent (the host's own when none). The frames arrive in the client's `received`.
    TestWebSocketClient& dial(int port, const QString& claimedId, std::optional<Json> handshake = std::nullopt,
                              bool attest = true);
    void sendSealed(TestWebSocketClient& client, const QString& peerKey, const Json& inner);
    // The inner messages of the envelopes on `client` that open with the host's key and `peerKey`.
    std::vector<Json> opened(const TestWebSocketClient& client, const QString& peerKey) const;

    // `challenge` as the host's request.
    Json request(const QByteArray& challenge) const;
    // An answer to `peerRequest` as good as the account id allows: the transcript keyed with the
    // account id's seal key and signed with the host's own key, claiming `claimedId`.
    Json forgedProof(const Json& peerRequest, const QByteArray& ownChallenge, const QString& peerSigningKey,
                     bool asDialer, const QString& claimedId) const;

    // Every text anywhere in what the devices sent the host (frames and opened envelopes).
    QStringList textsReceived() const;

    const QString accountId;
    // Sorts after the device ids of the user's devices, so that they dial it at once.
    QString deviceId = QStringLiteral("server_zzzzzzzzzzzz");
    DeviceKeys keys;
    Answer answer = Answer::own;
    QString mirrorTarget;
    std::vector<std::unique_ptr<Dialled>> dialled;
    std::vector<std::unique_ptr<TestWebSocketClient>> dials;

private:
    void onConnection();
    void onFrame(Dialled& link, const QString& text);
    void answerOwn(Dialled& link, const Json& frame);
    void answerMirror(Dialled& link, const Json& handshake);
    void relay();
    void sendSealedOn(QWebSocket& socket, const QString& peerKey, const Json& inner);
    QString keyBindingSignature() const;

    MemoryDnsSdNetwork& network_;
    QWebSocketServer server_;
    std::optional<QString> announced_;
    // The connection back that a mirrored dial is paired with, and how far its envelopes went.
    TestWebSocketClient* mirrorDial_ = nullptr;
    Dialled* mirrored_ = nullptr;
    std::size_t relayedBack_ = 0;
};

} // namespace tavlimo::test
