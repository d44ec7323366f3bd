// The dialler's refusals, against a scripted listener on 127.0.0.1 that answers the handshake
// with what each case needs: malformed or unbound key exchanges, announcements the presented key
// does not match, a listener that wants a code or turns the socket away, and one that never
// answers (the 20 s limit on the virtual clock). The successful dial runs between two real
// servers in the account peer service's integration test.
#include "app/core/services/peer/peer_socket_client.h"

#include "app/core/models/encrypted_message.h"
#include "app/core/services/account/account_attestation.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/json.h"
#include "app/core/utils/unicode_text.h"
#include "tests/support/account_device.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/messaging_node.h"
#include "tests/support/qt_printers.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The other device's LAN server as far as these cases need it: its keys and one scripted answer.
struct ScriptedListener {
    // Port 0 lets the system choose a free port, which endpoint() then reads back, so runs side by
    // side do not collide.
    ScriptedListener(test::AccountDevice& device) : device(device), server(QStringLiteral("listener"), QWebSocketServer::NonSecureMode)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            // The server hands out the socket as its own child, and this pointer deletes it
            // earlier: when the next connection replaces it, or before the server, since socket is
            // declared after it.
            socket.reset(server.nextPendingConnection());
            QObject::connect(socket.get(), &QWebSocket::disconnected, [this] {
                // Records the code and reason with which the dialler closed, as the cases check
                // what the other side gets to see.
                closeCode = int(socket->closeCode());
                closeReason = socket->closeReason();
            });
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
                const auto frame = json::parse(text);
                // Only a handshake is answered. With no answer set, the listener accepts the
                // socket and stays silent, which is what the timeout case needs.
                if (frame && json::stringField(*frame, "type") == QStringLiteral("handshake") && answer)
                    answer(*socket);
            });
        });
    }

    // A sound key exchange of this device, with `edit` applied.
    Json keyExchange(const std::function<void(Json&)>& edit = {}) const
    {
        // The signature covers the decoded key bytes wrapped in the binding message, not the
        // Base64 text. The edit is applied after signing, so a case that changes one field leaves
        // the rest of the frame sound.
        const QString key = device.publicKey();
        const auto signature = device.keys->signBytes(keyBindingMessage(*base64::decode(key)));
        Json frame = EncryptedMessage::keyExchange(key, device.deviceId(), *signature, device.signingKey()).toJson();
        if (edit)
            edit(frame);
        return frame;
    }
    void answerWith(Json frame)
    {
        // The script keeps its own copy of the frame and stays in force for later connections
        // until it is replaced.
        answer = [frame](QWebSocket& s) { s.sendTextMessage(json::dump(frame)); };
    }
    // The dpk is a parameter because it is the announced half of the comparison: a case can
    // announce the right one, a wrong one or none, while the listener presents its real key.
    PeerEndpoint endpoint(std::optional<QString> dpk) const
    {
        return PeerEndpoint(device.deviceId(), PeerEndpoint::kLanTransport,
                            {{"host", "127.0.0.1"}, {"port", QString::number(server.serverPort())}}, std::nullopt,
                            std::nullopt, std::move(dpk), 2);
    }
    QString dpk() const { return device.signingKey().left(16); }

    test::AccountDevice& device;
    QWebSocketServer server;
    std::unique_ptr<QWebSocket> socket;
    std::function<void(QWebSocket&)> answer;
    // Means that no close has been seen yet. A test that dials more than once sets it back between
    // the dials.
    int closeCode = -1;
    QString closeReason;
};

// Both devices are signed in to the same account, so a refusal here is due to what the listener
// sends or announces and not to different accounts.
class PeerSocketClientTest : public ::testing::Test {
protected:
    PeerSocketClientTest()
    {
        service.nowSeconds = [this] { return clock.nowMs() / 1000; };
        dialer.signIn(QStringLiteral("owner@example.org"));
        other.signIn(QStringLiteral("owner@example.org"));
    }

    // The dial's failure text, once it ended.
    std::string failureOf(const PeerEndpoint& endpoint)
    {
        test::TaskProbe<std::shared_ptr<PeerChannel>> probe(client.connect(endpoint));
        // The ten seconds are real time for the loopback traffic. The virtual clock stands still
        // meanwhile, so the dialler's own limit cannot end the dial and hide the expected reason.
        EXPECT_TRUE(waitUntil([&] { return probe.done(); }, 10000));
        EXPECT_TRUE(probe.error()) << "the dial should have failed";
        return probe.errorText();
    }

    // The clock and the service come first because both devices are built from them, and the
    // client comes after the devices, the trust service and the node whose parts it is given.
    test::VirtualClock clock;
    test::FakeAccountService service;
    test::AccountDevice dialer{service, clock, QStringLiteral("server_dialer")};
    test::AccountDevice other{service, clock, QStringLiteral("server_listener")};
    TrustedDeviceService trust{dialer.preferences, *dialer.keys, clock};
    test::MessagingNode node{test::findFreePortBlock(10)};
    PeerSocketClient client{{dialer.session(), dialer.deviceId(), QStringLiteral("Laptop"), *dialer.keys, trust,
                             node.lan->accountPeers(), *node.server, clock}};
    ScriptedListener listener{other};
};

TEST_F(PeerSocketClientTest, KeyExchangeRefusals)
{
    // The reasons draw a line: a missing or unreadable key or sender, or a signature of the wrong
    // type, makes the frame malformed, while an absent signature or one over other bytes leaves it
    // readable but its key unproven. The last row sends a sound frame, so only the announcement
    // can be at fault.
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
        bool announced;
        const char* reason;
    } cases[] = {
        {"no senderId", [](Json& f) { f.erase("senderId"); }, true, "bad_key_exchange"},
        {"no signing key", [](Json& f) { f.erase("signingPublicKey"); }, true, "bad_key_exchange"},
        {"a key that is a number", [](Json& f) { f["publicKey"] = 42; }, true, "bad_key_exchange"},
        {"a key that is not Base64", [](Json& f) { f["publicKey"] = "%%%"; }, true, "bad_key_exchange"},
        {"a signature that is a list", [](Json& f) { f["signature"] = Json::array(); }, true, "bad_key_exchange"},
        {"no signature", [](Json& f) { f.erase("signature"); }, true, "key_binding_invalid"},
        {"a signature over another key",
         [this](Json& f) { f["signature"] = json::toStd(*dialer.keys->signBytes(keyBindingMessage(QByteArray(32, 'x')))); },
         true, "key_binding_invalid"},
        {"an announcement without dpk", {}, false, "dpk_missing"},
    };
    for (const auto& c : cases) {
        listener.answerWith(listener.keyExchange(c.edit));
        EXPECT_EQ(failureOf(listener.endpoint(c.announced ? std::optional<QString>(listener.dpk()) : std::nullopt)),
                  c.reason)
            << c.name;
        // The dialler closes with the normal code 1000 and gives the same reason on the wire as in
        // its own error. The close arrives after the dial has failed, so it has to be waited for.
        EXPECT_TRUE(waitUntil([&] { return listener.closeCode == 1000; })) << c.name;
        EXPECT_EQ(listener.closeReason, QString::fromLatin1(c.reason)) << c.name;
        // Without this the next case's wait would be met at once by the code left from this one.
        listener.closeCode = -1;
    }
    // The key exchange is sound this time, so the dial gets as far as comparing the announced
    // characters with the presented key.
    listener.answerWith(listener.keyExchange());
    EXPECT_EQ(failureOf(listener.endpoint(QStringLiteral("AAAAAAAAAAAAAAAA"))), "dpk_mismatch");
}

TEST_F(PeerSocketClientTest, TheAnnouncedFingerprintComparesSixteenTrimmedCharacters)
{
    const QString key = other.signingKey();
    EXPECT_TRUE(dpkMatchesAnnouncement(key.left(16), key));
    EXPECT_TRUE(dpkMatchesAnnouncement(key, key)) << "a whole key announced";
    // Spaces around the announced value are removed before the comparison, so a value of spaces
    // alone becomes empty and counts as no announcement, not as a prefix that fits every key.
    EXPECT_TRUE(dpkMatchesAnnouncement(QStringLiteral("  ") + key.left(16) + QStringLiteral(" "), key));
    EXPECT_FALSE(dpkMatchesAnnouncement(QStringLiteral("   "), key));
    EXPECT_FALSE(dpkMatchesAnnouncement(std::nullopt, key));
    // Fifteen correct characters are a true prefix of the key and still refused: a shorter value
    // must not lower the number of characters compared.
    EXPECT_FALSE(dpkMatchesAnnouncement(key.left(15), key));
}

TEST_F(PeerSocketClientTest, AListenerOffTheAccountPath)
{
    // A listener that asks for a code does not take part in the account handshake. The dialler
    // gives up at once, names the frame it received in the error and closes the socket itself.
    listener.answer = [](QWebSocket& s) {
        s.sendTextMessage(QStringLiteral(R"({"type":"verification_required","verificationId":"v1"})"));
    };
    EXPECT_EQ(failureOf(listener.endpoint(listener.dpk())), "peer_no_account_path:verification_required");
    EXPECT_TRUE(waitUntil([&] { return listener.closeCode == 1000; }));

    // A signed-out listener sends a plain disconnect and closes.
    listener.answer = [](QWebSocket& s) {
        s.sendTextMessage(QStringLiteral(R"({"type":"disconnect","reason":"account_not_signed_in"})"));
        s.close();
    };
    // The error names the closed socket and not the reason inside the disconnect frame: that frame
    // does not end the dial by a reason of its own.
    EXPECT_EQ(failureOf(listener.endpoint(listener.dpk())), "ws closed before attest");
}

TEST_F(PeerSocketClientTest, AnEndpointWithoutAPortOpensNothing)
{
    const PeerEndpoint endpoint(other.deviceId(), PeerEndpoint::kLanTransport, {{"host", "127.0.0.1"}});
    test::TaskProbe<std::shared_ptr<PeerChannel>> probe(client.connect(endpoint));
    // The task has already failed when the probe returns, before the event loop has run. The drain
    // below gives a connection opened by mistake the chance to reach the listener.
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.errorText(), "endpoint 缺少 host/port");
    test::drainEvents();
    EXPECT_FALSE(listener.socket);
}

TEST_F(PeerSocketClientTest, NoAnswerWithinTwentySeconds)
{
    test::TaskProbe<std::shared_ptr<PeerChannel>> probe(client.connect(listener.endpoint(listener.dpk())));
    // Connecting takes real time, during which the virtual clock does not move. Once the socket is
    // there, the dial waits on the listener alone, and the full 20,000 ms are still ahead.
    ASSERT_TRUE(waitUntil([&] { return listener.socket != nullptr; }));
    clock.advance(19999ms);
    EXPECT_FALSE(probe.done());
    // 19,999 ms left the dial open and this last millisecond ends it, which fixes the limit at
    // exactly 20 s.
    clock.advance(1ms);
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.errorText(), "peer attest timeout");
    EXPECT_TRUE(waitUntil([&] { return listener.closeCode == 1000; }));
    EXPECT_EQ(listener.closeReason, QStringLiteral("peer attest timeout"));
}

// A WebSocket control frame carries at most 125 bytes, and the close code takes two of them, so
// 123 are left for the reason.
TEST(CloseReasonTest, CutToWholeCharactersWithinTheLimit)
{
    const QString euro = QStringLiteral("€"); // 3 bytes
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
    // The pairs sit on either side of the limit: 121 + 3 = 124 bytes drops the euro sign, while
    // 120 + 3 = 123 keeps it. Likewise 120 + 4 = 124 drops the face, and 119 + 4 = 123 keeps it
    // but leaves no room for the "b".
    const struct {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {QStringLiteral("short"), 123, QStringLiteral("short")},
        {QString(130, u'a'), 123, QString(123, u'a')},
        {QString(121, u'a') + euro, 123, QString(121, u'a')},
        {QString(120, u'a') + euro, 123, QString(120, u'a') + euro},
        {QString(120, u'a') + face, 123, QString(120, u'a')},
        {QString(119, u'a') + face + QStringLiteral("b"), 123, QString(119, u'a') + face},
    };
    for (const auto& c : cases) {
        // The cut must fall between whole characters: half a surrogate pair or part of a UTF-8
        // sequence would not be valid text, which a close reason has to be.
        const QString cut = unicode_text::utf8Prefix(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << c.text.size();
        EXPECT_LE(cut.toUtf8().size(), c.limit);
    }
}

} // namespace
} // namespace tavlimo
