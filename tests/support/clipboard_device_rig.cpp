/*
 * Puts together one clipboard device from its parts, with the host adapter and the platform
 * adapter joined by a messenger pair and the sync service on top of store, transport and
 * coordinator. Signing and storage keys are random for each rig, while the account keys come from
 * fixed arguments, so two rigs at one relay share them.
 */
#include "tests/support/clipboard_device_rig.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/signing_key_pair.h"

namespace tavlimo::test {

using namespace clipboard;

namespace {

QCoro::Task<QString> fixedToken() { co_return QStringLiteral("clipboard-token"); }

// Retries go out at once: the relay answers in real time while the test's clock stands still.
QCoro::Task<> noDelay(std::chrono::milliseconds) { co_return; }

host::ClipboardAdapter::Options hostOptions(VirtualClock& clock)
{
    host::ClipboardAdapter::Options options;
    options.applicationActive = [] { return true; };
    // The clock is held by reference and must outlive the adapter.
    options.nowMs = [&clock] { return clock.nowMs(); };
    options.observeSystem = false;
    return options;
}

} // namespace

// Members are built in the order the header declares them, and later ones use earlier ones: the
// store needs the identity's storage key, the coordinator the store, and sync nearly all of them.
// Keep that order when adding a member.
ClipboardDeviceRig::ClipboardDeviceRig(const QString& deviceId, const ClipboardCryptoService& crypto,
                                       VirtualClock& clock, const QUrl& relay, const QString& folder)
    : messengers(runtime::BinaryMessenger::createPair())
    , host(std::make_unique<host::ClipboardAdapter>(messengers.first.get(), pasteboard, hostOptions(clock)))
    , adapter(messengers.second.get())
    , identity(deviceId, deviceId + QStringLiteral("-instance"), SigningKeyPair::fromSeed(crypto.random(32)),
               crypto.random(32))
    , store(ClipboardStore::open(identity.instanceId(), identity.storageKey(),
                                 folder + u'/' + deviceId + QStringLiteral(".sqlite"), crypto, clock))
    , storePath(folder + u'/' + deviceId + QStringLiteral(".sqlite"))
    , account(crypto, testAccountKeys(QStringLiteral("acct_1"), QStringLiteral("uk_1"), 1, relay.toString()))
    , transport([] { return fixedToken(); }, QStringLiteral("acct_1"), crypto, relay, identity, relay, clock, &noDelay)
    , coordinator(*store, adapter, clock)
    , sync(account, &coordinator, crypto, identity, *store, transport, clock)
{
}

ClipboardDeviceRig::~ClipboardDeviceRig() = default;

QCoro::Task<bool> ClipboardDeviceRig::completed(QCoro::Task<> task)
{
    // An exception passes through here to the probe, where outcomeOf turns it into text.
    co_await std::move(task);
    co_return true;
}

void ClipboardDeviceRig::configureClipboard(const QString& session)
{
    run(adapter.configure(true, true, session));
}

} // namespace tavlimo::test
