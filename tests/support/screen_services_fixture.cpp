/*
 * Fills the services_ table with objects and callbacks that the fixture owns, so a test can steer
 * what screens get and check what they asked for. The fakes and callbacks record calls in fields
 * of the fixture, and flags such as accepts, addressesFail and copyFails decide how they answer.
 * File sends stay suspended until the test ends them with finishSend(). Helpers that add a device
 * or a message finish with settle().
 */
#include "tests/support/screen_services_fixture.h"

#include "app/core/utils/iso_time.h"
#include "runtime/standard_message_codec.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace tavlimo::test {

QCoro::Task<> FakeLanServerStatus::restart()
{
    ++restarts;
    // Without a co_return this would not be a coroutine and would have no task to return.
    co_return;
}

void FakeLanServerStatus::publish(ServerState next)
{
    // Stored before the signal goes out, so a slot that reads state sees the new value.
    state = next;
    emit serverState(next);
}

bool FakeLanServerStatus::sendToDevice(const QString& deviceId, const Json& message)
{
    // Recorded even when accepts is false, so a test can see attempts that were turned down.
    sent.emplace_back(deviceId, message);
    return accepts;
}

QCoro::Task<> FakeFileTransfers::sendFile(QString path, QString deviceId)
{
    sends.emplace_back(path, deviceId);
    // Taken right after the append, so sends are numbered from 1 in the order they started.
    const int mine = int(sends.size());
    // Parks this send in waiting_ under its number until finishSend() reaches it.
    co_await SendEnd{this, mine};
    // The error belongs only to the send that has just finished. The exchange empties error_ as it
    // is thrown, so it cannot be raised a second time.
    if (mine == finished_ && error_)
        throw std::runtime_error(std::exchange(error_, std::nullopt)->toStdString());
}

void FakeFileTransfers::SendEnd::await_suspend(std::coroutine_handle<> handle) const
{
    transfers->waiting_.emplace_back(send, handle);
}

void FakeFileTransfers::finishSend(std::optional<QString> error)
{
    if (running() == 0)
        return;
    // Sends end in the order they began: with three started and one finished, this makes it 2 and
    // the second one is resumed. error_ has to be set before that, because the resumed coroutine
    // reads it at once.
    ++finished_;
    error_ = std::move(error);
    // Resumed at once, as the engine's send returns on the turn its transfer ends.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first == finished_) {
            const std::coroutine_handle<> handle = it->second;
            // Erased before resuming, because the resumed code may start another send, which
            // appends to waiting_ and would invalidate the iterator. The return after the resume
            // keeps the loop from touching it again.
            waiting_.erase(it);
            handle.resume();
            return;
        }
    }
}

namespace {

QCoro::Task<QStringList> listAddresses(ScreenServicesFixture* fixture)
{
    // Thrown inside a coroutine, this does not reach the caller directly: the task holds it and
    // raises it where it is awaited.
    if (fixture->addressesFail)
        throw std::runtime_error("no interfaces");
    // A copy: QCoro's co_return of a non-const lvalue moves from it, which would leave the
    // list empty for every refresh after the first.
    co_return QStringList(fixture->addresses);
}

QCoro::Task<QString> machineName()
{
    co_return QStringLiteral("Anna's ThinkPad");
}

QCoro::Task<> copyText(ScreenServicesFixture* fixture, QString text)
{
    // A failing copy leaves no entry in copied, so the list holds just the texts that got through.
    if (fixture->copyFails)
        throw std::runtime_error("clipboard busy");
    fixture->copied << text;
    co_return;
}

QCoro::Task<FileManagerService::Folders> fixtureFolders(QString documents)
{
    FileManagerService::Folders folders{documents, documents + QStringLiteral("/send_files"),
                                        documents + QStringLiteral("/receive_files")};
    // Both folders are made when the index asks for them; mkpath() also succeeds when they already
    // exist.
    for (const QString& folder : {folders.sent, folders.received})
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create " + folder.toStdString());
    co_return folders;
}

QCoro::Task<> recordAutoConnect(ScreenServicesFixture* fixture, bool enabled)
{
    fixture->autoConnectToggles.push_back(enabled);
    co_return;
}

QCoro::Task<> recordNotification(ScreenServicesFixture* fixture, QString title, QString body)
{
    fixture->clipboardNotifications.emplace_back(std::move(title), std::move(body));
    co_return;
}

} // namespace

void ScreenServicesFixture::announce(runtime::AppLifecycleState state)
{
    channels.first->send(QString::fromLatin1(runtime::lifecycleChannelName),
                         *runtime::StandardMessageCodec::encode(runtime::lifecycleStateText(state)));
}

// The table points at members of the fixture and its callbacks capture this, so it must not be
// used after the fixture is gone. Callbacks read their fields when called: addresses, package or
// systemLocaleName can be changed after construction and the next call sees it.
ScreenServicesFixture::ScreenServicesFixture(clipboard::ClipboardController* clipboard)
    : fileIndex([this] { return fixtureFolders(documents.path()); }),
      settings(preferences, {[] { return QStringLiteral("en_US"); }, [] { return QStringLiteral("en-US"); }}, &machineName),
      services_({
          .clock = &clock,
          .registry = &registry,
          .messages = &messages,
          .unread = &unread,
          .trustedDevices = &trustedDevices,
          .crypto = &crypto,
          .server = &server,
          .localAddresses = [this] { return listAddresses(this); },
          .copyText = [this](QString text) { return copyText(this, std::move(text)); },
          .transfers = &transfers,
          .fileIndex = &fileIndex,
          .fileDialogs = &dialogs,
          .fileLauncher = &launcher,
          .trackSendText = [this](qsizetype length) { trackedTexts.push_back(length); },
          .settings = &settings,
          .networkConfig = [this]() -> NetworkConfig& { return network; },
          .launchAtStartup = &launchAtStartup,
          .updater = &updater,
          .packageInfo = [this] { return package; },
          .systemLocaleName = [this] { return systemLocaleName; },
          .systemName = [] { return QStringLiteral("linux"); },
          .systemVersion = [] { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); },
          .lifecycle = &binding,
          .appDirectory = &appDirectory,
          .appIcons = &appIcons,
          .promoImpression = [this](QString position) { promoEvents << QStringLiteral("impression ") + position; },
          .promoTap = [this](QString appId, QString position) {
              // A tap on app "notes" at position "home" is listed as "tap notes home", in the same
              // list as the impressions, so a test can check their order.
              promoEvents << QStringLiteral("tap ") + appId + QLatin1Char(' ') + position;
          },
          .account = &account.session(),
          .sessionWatcher = &sessionWatcher,
          .autoConnectToggled = [this](bool enabled) { return recordAutoConnect(this, enabled); },
          .loginResult = [this](std::optional<QString> kind, bool success) { loginResults.emplace_back(kind, success); },
          .clipboard = clipboard,
          .clipboardSecurityNotification = [this](QString body, QString title) {
              // The callback receives the body first while recordNotification() takes the title
              // first, so the two are swapped here; recorded pairs read title, then body.
              return recordNotification(this, std::move(title), std::move(body));
          },
      })
{
    // Stamped from the fixture's clock, the same one the services get, so an age measured with
    // that clock starts at zero.
    preferences.setInt(OrvantaAppsDirectory::kCachedAtKey, clock.nowMs());
}

QString ScreenServicesFixture::sentFolder() const { return documents.path() + QStringLiteral("/send_files"); }

QString ScreenServicesFixture::receivedFolder() const { return documents.path() + QStringLiteral("/receive_files"); }

QString ScreenServicesFixture::storeFile(bool sent, const QString& transfer, const QString& name,
                                         const QByteArray& bytes)
{
    const QString folder = (sent ? sentFolder() : receivedFolder()) + QLatin1Char('/') + transfer;
    // Opening a file for writing does not create its directories. storeFile(true, "t1", "a.txt",
    // bytes) ends up at send_files/t1/a.txt under documents.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // A short write counts as failure too. The file is closed when this method returns, so the
    // bytes are written out before the caller uses the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

void ScreenServicesFixture::put(const TestDevice& device)
{
    Json map{{"id", json::toStd(device.id)},
             {"name", json::toStd(device.name)},
             {"deviceType", json::toStd(device.deviceType)},
             {"address", json::toStd(device.ip)},
             {"port", 0},
             {"ip", json::toStd(device.ip)},
             {"isConnected", device.connected},
             {"isWebDevice", device.web},
             {"isValidated", device.validated},
             {"accountVerified", device.accountVerified}};
    // Without a last-seen time the key is left out altogether instead of being set to null.
    if (device.lastSeen)
        map["lastSeen"] = json::toStd(iso_time::formatLocal(*device.lastSeen));
    registry.addDevice(map);
    settle();
}

void ScreenServicesFixture::receiveText(const QString& deviceId, const QString& messageId)
{
    messages.addMessage(MessageModel(messageId, deviceId, server.deviceId(), QStringLiteral("hello"), MessageType::text,
                                     clock.now()));
    settle();
}

void ScreenServicesFixture::settle()
{
    // A step of zero moves no time, so it can only set off work that is already due.
    clock.advance(std::chrono::milliseconds(0));
}

} // namespace tavlimo::test
