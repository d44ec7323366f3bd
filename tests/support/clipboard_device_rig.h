#pragma once

#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_platform_adapter.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/services/clipboard/clipboard_sync_service.h"
#include "app/core/services/clipboard/clipboard_transport.h"
#include "host/clipboard_adapter.h"
#include "host/platform/memory_clipboard_pasteboard.h"
#include "runtime/binary_messenger.h"
#include "tests/support/clipboard_fixtures.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace tavlimo::test {

// What a finished task gave: "ok", the message of a clipboard error, "api:<status>:<code>" for a
// relay error, "local:<code>", "platform:<code>", or the exception's text.
template <typename T> QString outcomeOf(const TaskProbe<T>& probe);

// One device of the test account at the local relay, put together as the clipboard controller
// puts a scope together: identity, a store file in `folder`, the account crypto over the
// account's keys, the relay transport, the host's clipboard adapter on an in-memory clipboard
// behind the clipboard channels, the apply coordinator and the sync service.
class ClipboardDeviceRig {
public:
    ClipboardDeviceRig(const QString& deviceId, const clipboard::ClipboardCryptoService& crypto, VirtualClock& clock,
                       const QUrl& relay, const QString& folder);
    ~ClipboardDeviceRig();

    // Runs a task to its end in real time (the relay answers over loopback); its outcome.
    template <typename T> QString run(QCoro::Task<T> task, std::optional<T>* value = nullptr)
    {
        TaskProbe<T> probe(std::move(task));
        if (!waitUntil([&] { return probe.done(); }))
            return QStringLiteral("<still running>");
        if (value)
            *value = probe.takeValue();
        return outcomeOf(probe);
    }
    QString run(QCoro::Task<> task) { return run(completed(std::move(task))); }
    // Configures the host's capture session as the controller does once a scope is open.
    void configureClipboard(const QString& session = QStringLiteral("session-1"));

    const QString& deviceId() const { return identity.deviceId(); }

    std::pair<std::unique_ptr<runtime::BinaryMessenger>, std::unique_ptr<runtime::BinaryMessenger>> messengers;
    host::MemoryClipboardPasteboard pasteboard;
    std::unique_ptr<host::ClipboardAdapter> host;
    clipboard::ClipboardPlatformAdapter adapter;
    clipboard::ClipboardIdentity identity;
    std::unique_ptr<clipboard::ClipboardStore> store;
    QString storePath;
    clipboard::ClipboardAccountCrypto account;
    clipboard::HttpClipboardTransport transport;
    clipboard::ClipboardApplyCoordinator coordinator;
    clipboard::ClipboardSyncService sync;

private:
    static QCoro::Task<bool> completed(QCoro::Task<> task);
};

template <typename T> QString outcomeOf(const TaskProbe<T>& probe)
{
    if (!probe.error())
        return QStringLiteral("ok");
    try {
        std::rethrow_exception(probe.error());
    } catch (const clipboard::MessageError& error) {
        return error.message();
    } catch (const clipboard::ClipboardApiException& error) {
        return QStringLiteral("api:%1:%2").arg(error.status()).arg(error.code());
    } catch (const clipboard::ClipboardLocalError& error) {
        return QStringLiteral("local:") + error.code();
    } catch (const clipboard::ClipboardPlatformError& error) {
        return QStringLiteral("platform:") + error.code();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// Two devices of the test account at one local relay, on one virtual clock.
class TwoClipboardDevicesTest : public ::testing::Test {
protected:
    std::unique_ptr<clipboard::ClipboardCryptoService> crypto = QCoro::waitFor(clipboard::ClipboardCryptoRuntime::load());
    VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    FakeClipboardRelay relay {clock, *crypto};
    QTemporaryDir folder;
    ClipboardDeviceRig laptop {QStringLiteral("dev_laptop"), *crypto, clock, relay.origin(), folder.path()};
    ClipboardDeviceRig phone {QStringLiteral("dev_phone"), *crypto, clock, relay.origin(), folder.path()};

    // Both enabled, the laptop knowing the phone.
    void enableBoth()
    {
        ASSERT_EQ(laptop.run(laptop.sync.enable(QStringLiteral("Laptop"), false)), "ok");
        ASSERT_EQ(phone.run(phone.sync.enable(QStringLiteral("Phone"), false)), "ok");
        ASSERT_EQ(laptop.run(laptop.sync.refreshDevices()), "ok");
    }
};

} // namespace tavlimo::test
