// Two devices of one account meet at the local relay: each enables itself, adopts the account's
// key state and device list into its registry, and one device's text and image reach the other.
#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/services/clipboard/clipboard_transport.h"

#include "tests/support/clipboard_fixtures.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/qt_printers.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using protocol::decimalText;

namespace {

// The origin that the account keys and event drafts name. The requests themselves go to the
// relay's own local address.
const QString kOrigin = QStringLiteral("https://clipboard.example");

// One device: its identity, store, registry and transport, over the account's shared keys.
struct Device {
    // Each device draws its own signing seed and storage key, while the account keys come from the
    // same fixture arguments on both. That is why one device can open what the other sealed.
    Device(const QString& id, const ClipboardCryptoService& crypto, Clock& clock, const QUrl& relay)
        : identity(id, id + QStringLiteral("-instance"), SigningKeyPair::fromSeed(crypto.random(32)), crypto.random(32))
        , store(ClipboardStore::open(identity.instanceId(), identity.storageKey(), QStringLiteral(":memory:"), crypto, clock))
        , account(crypto, test::testAccountKeys(QStringLiteral("acct_1"), QStringLiteral("uk_1"), 1, kOrigin))
        , registry(*store, account, crypto)
        , transport([]() -> QCoro::Task<QString> { return token(); }, QStringLiteral("acct_1"), crypto, relay,
                    identity, relay, clock)
    {
    }
    static QCoro::Task<QString> token() { co_return QStringLiteral("clipboard-token"); }

    // Waits until the request is done and returns its reply. A failed request is recorded as a
    // test failure with its error text and yields empty bytes, so the caller carries on. The path
    // is relative to /v2/clipboard/.
    QByteArray call(const QString& method, const QString& path, const QByteArray& body = {}, bool candidate = false)
    {
        test::TaskProbe<QByteArray> probe(transport.request(method, QStringLiteral("/v2/clipboard/") + path, body, candidate));
        EXPECT_TRUE(test::waitUntil([&] { return probe.done(); }));
        EXPECT_TRUE(probe.value()) << probe.errorText();
        return probe.value().value_or(QByteArray());
    }
    // A null body is sent as no bytes at all, not as the text null. Any other body goes out in
    // canonical form, so it must not contain JSON numbers.
    Json json(const QString& method, const QString& path, const Json& body = nullptr, bool candidate = false)
    {
        return protocol::parseBytes(call(method, path, body.is_null() ? QByteArray() : protocol::jcsBytes(body), candidate));
    }

    // Members are initialised in this order, and later ones are built from earlier ones: the store
    // needs the identity, the registry needs the store and the account, and the transport needs
    // the identity. Reordering them would use a member before it exists.
    ClipboardIdentity identity;
    std::unique_ptr<ClipboardStore> store;
    ClipboardAccountCrypto account;
    ClipboardDeviceRegistry registry;
    HttpClipboardTransport transport;
};

class RelayRoundTrip : public ::testing::Test {
protected:
    // The crypto service, the clock and the relay come first because both devices are constructed
    // from them, and they are destroyed only after the devices.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    test::FakeClipboardRelay relay {clock, *crypto};
    Device laptop {QStringLiteral("dev_laptop"), *crypto, clock, relay.origin()};
    Device phone {QStringLiteral("dev_phone"), *crypto, clock, relay.origin()};

    // Enables the device; the first one creates the account's keys.
    void enable(Device& device)
    {
        // Adopts whatever keys the account has before enabling, since the generation found here
        // decides whether this device must create them. The request is sent as a candidate because
        // the device is not enabled yet.
        const ClipboardKeyState known = device.registry.applyKeyState(
            device.json(QStringLiteral("GET"), QStringLiteral("key-envelope"), nullptr, true));
        // The label is the device's own id, sealed with the account's keys; the other device later
        // reads it back as "dev_laptop".
        Json body = {{"certificate", device.account.issueCertificate(device.identity.deviceId(), clock.now(),
                                                                     device.identity.signingPublicKey())},
                     {"label", device.account.sealLabel(device.identity.deviceId(), device.identity.deviceId())}};
        // Generation 0 means the account has no content key yet. The laptop, enabled first, sends
        // a fresh key in an envelope and expects to replace generation 0 and epoch 0. The phone
        // then finds a generation above 0 and sends no envelope.
        if (known.generation == 0) {
            const QByteArray contentKey = crypto->random(32);
            body["key_envelope"] = {{"operation", "create"}, {"expected_generation_id", "0"}, {"expected_key_epoch", "0"},
                                    {"envelope", device.account.sealEnvelope(contentKey, clock.now(),
                                                                             device.identity.deviceId(), 1, 1,
                                                                             crypto->randomId(16))}};
        }
        const Json reply = device.json(QStringLiteral("POST"), QStringLiteral("devices/enable"), body, true);
        // The reply carries the account's state after enabling. Applying it must leave this
        // registry current, because draftFrom dereferences the current key.
        ASSERT_TRUE(device.registry.applyKeyState(reply.at("state")).current);
        EXPECT_EQ(device.account.verifyCertificate(reply.at("device").at("certificate")).deviceId,
                  device.identity.deviceId());
    }
    // Call this after both devices are enabled; a list fetched earlier lacks the one that came
    // later.
    void refreshDevices(Device& device)
    {
        device.registry.applyDevices(device.json(QStringLiteral("GET"), QStringLiteral("devices")));
    }
    // Needs an enabled device, as it dereferences the registry's current key. The caller numbers
    // the events of a device: 1 for the text and 2 for the image here.
    Json draftFrom(const Device& device, const QString& kind, qint64 sequence) const
    {
        const ClipboardContentKey& key = *device.registry.current();
        return test::clipboardEventDraft(QStringLiteral("acct_1"), kOrigin, device.identity.deviceId(),
                                         {key.keyId, key.generation, key.epoch, key.key.view().toByteArray()}, kind,
                                         sequence, clock.now().toSecsSinceEpoch());
    }
};

} // namespace

TEST_F(RelayRoundTrip, ATextAndAnImageReachTheOtherDevice)
{
    enable(laptop);
    enable(phone);
    refreshDevices(laptop);
    refreshDevices(phone);
    ASSERT_EQ(phone.registry.devices().size(), 2u);
    EXPECT_EQ(phone.registry.device(QStringLiteral("dev_laptop"))->label, "dev_laptop");
    // Only the laptop made a key, so equal ids show that the phone adopted it from the relay.
    EXPECT_EQ(phone.registry.currentKeyId(), laptop.registry.currentKeyId());

    // A text.
    const ClipboardContentKey& key = *laptop.registry.current();
    const Json text = ClipboardEventCrypto(*crypto).sealEvent(key.key.view(), draftFrom(laptop, QStringLiteral("text"), 1),
                                                              ClipboardEventCrypto::textBody("from the laptop"),
                                                              laptop.identity.signingKeyPair());
    const Json ack = laptop.json(QStringLiteral("POST"), QStringLiteral("events"), text);
    EXPECT_EQ(ack.at("durable_ack"), true);

    // An image of two chunks, uploaded and completed before its event.
    QByteArray image(4'194'289, 'p');
    // One byte unlike the filler, so that a shifted or misplaced start shows when the images are
    // compared.
    image[0] = '\x89';
    const auto sealed = test::sealTestImage(*crypto, draftFrom(laptop, QStringLiteral("image"), 2), image,
                                            {key.keyId, key.generation, key.epoch, key.key.view().toByteArray()},
                                            laptop.identity.signingKeyPair());
    const Json& descriptor = sealed.event.at("payload").at("attachments")[0];
    // The upload is announced with the descriptor from the sealed event itself, so both describe
    // the same attachment. Generation and epoch are added as decimal strings, since canonical JSON
    // refuses numbers.
    Json upload = descriptor;
    upload["generation_id"] = decimalText(key.generation);
    upload["key_epoch"] = decimalText(key.epoch);
    // The relay picks the upload id for sending the chunks. The phone fetches them by the
    // attachment id from the manifest instead.
    const QString uploadId = protocol::str(laptop.json(QStringLiteral("POST"), QStringLiteral("uploads"), upload).at("upload_id"));
    for (int index = 0; index < sealed.chunks.size(); ++index)
        laptop.call(QStringLiteral("PUT"), QStringLiteral("uploads/%1/chunks/%2").arg(uploadId).arg(index), sealed.chunks[index]);
    laptop.call(QStringLiteral("POST"), QStringLiteral("uploads/%1/complete").arg(uploadId));
    laptop.json(QStringLiteral("POST"), QStringLiteral("events"), sealed.event);

    const Json page = phone.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=0"));
    // Both devices were enabled before the phone refreshed, so the inbox points to no newer keys
    // or devices.
    const ClipboardRefreshNeed need = phone.registry.checkInbox(page);
    EXPECT_FALSE(need.keys || need.devices);
    ASSERT_EQ(page.at("items").size(), 2u);
    EXPECT_EQ(page.at("next_cursor"), "2");

    // The relay hands over the sealed events in the order they were posted, and the registry opens
    // each one with the keys it adopted.
    const auto [textBody, textPayload] = phone.registry.openEvent(page.at("items")[0].at("event"));
    EXPECT_EQ(ClipboardEventCrypto::textOf(textBody), "from the laptop");
    // The body of an image event is its manifest, as JSON; the image bytes travel separately as
    // chunks.
    const auto [manifestBody, imagePayload] = phone.registry.openEvent(page.at("items")[1].at("event"));
    const Json manifest = protocol::parseBytes(manifestBody);
    QList<QByteArray> chunks;
    const QString attachmentId = protocol::str(manifest.at("attachment_id"));
    // Fetched in index order, the order in which openAttachment gets them.
    for (int index = 0; index < 2; ++index)
        chunks.append(phone.call(QStringLiteral("GET"), QStringLiteral("blobs/%1/chunks/%2").arg(attachmentId).arg(index)));
    EXPECT_EQ(ClipboardAttachmentCrypto(*crypto).openAttachment(chunks, manifest), image);

    // The laptop's inbox holds its own events as well, and every request carried a proof the
    // relay accepted.
    EXPECT_EQ(laptop.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=0")).at("items").size(), 2u);
    for (const auto& request : relay.requests())
        EXPECT_TRUE(request.rejection.isEmpty()) << request.target.toStdString() << ": " << request.rejection.toStdString();
}

TEST_F(RelayRoundTrip, SecurityEventsAndWatermarksFollowTheAccount)
{
    enable(laptop);
    enable(phone);
    const Json events = phone.json(QStringLiteral("GET"), QStringLiteral("security-events?cursor=0"));
    // One event for each device enabled, so the second is the phone's.
    ASSERT_EQ(events.at("items").size(), 2u);
    EXPECT_EQ(events.at("items")[1].at("type"), "device_enabled");
    EXPECT_EQ(events.at("items")[1].at("subject_device_id"), "dev_phone");
    // Marks the log as read up to its cursor. The inbox check that follows then reports no
    // security need.
    phone.registry.raiseSecurity(protocol::dec(events.at("next_cursor")));
    EXPECT_FALSE(phone.registry.checkInbox(phone.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=0"))).security);

    // The laptop enabled first: the phone's arrival moved the registry and the security log past it.
    const ClipboardRefreshNeed stale = laptop.registry.checkInbox(laptop.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=0")));
    EXPECT_TRUE(stale.devices);
    EXPECT_TRUE(stale.security);
    // The phone joined without sending an envelope, so the keys the laptop holds are still the
    // current ones.
    EXPECT_FALSE(stale.keys);
    refreshDevices(laptop);
    // The device list and the security log are tracked apart, so refreshing one doesn't settle the
    // other. The cursor is taken straight from the relay in place of reading the log.
    laptop.registry.raiseSecurity(relay.securityCursor());
    const ClipboardRefreshNeed settled = laptop.registry.checkInbox(laptop.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=0")));
    EXPECT_FALSE(settled.keys || settled.devices || settled.security);
}
