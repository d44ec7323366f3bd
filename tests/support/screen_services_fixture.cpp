#include "tests/support/screen_services_fixture.h"

#include "app/core/utils/iso_time.h"

#include <stdexcept>

namespace tavlimo::test {

QCoro::Task<> FakeLanServerStatus::restart()
{
    ++restarts;
    co_return;
}

void FakeLanServerStatus::publish(ServerState next)
{
    state = next;
    emit serverState(next);
}

namespace {

QCoro::Task<QStringList> listAddresses(ScreenServicesFixture* fixture)
{
    if (fixture->addressesFail)
        throw std::runtime_error("no interfaces");
    co_return fixture->addresses;
}

QCoro::Task<QString> machineName()
{
    co_return QStringLiteral("Anna's ThinkPad");
}

QCoro::Task<> copyText(ScreenServicesFixture* fixture, QString text)
{
    if (fixture->copyFails)
        throw std::runtime_error("clipboard busy");
    fixture->copied << text;
    co_return;
}

QCoro::Task<> recordAutoConnect(ScreenServicesFixture* fixture, bool enabled)
{
    fixture->autoConnectToggles.push_back(enabled);
    co_return;
}

} // namespace

ScreenServicesFixture::ScreenServicesFixture()
    : settings(preferences, {[] { return QStringLiteral("en_US"); }, [] { return QStringLiteral("en-US"); }}, &machineName),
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
              promoEvents << QStringLiteral("tap ") + appId + QLatin1Char(' ') + position;
          },
          .account = &account.session(),
          .sessionWatcher = &sessionWatcher,
          .autoConnectToggled = [this](bool enabled) { return recordAutoConnect(this, enabled); },
          .loginResult = [this](std::optional<QString> kind, bool success) { loginResults.emplace_back(kind, success); },
      })
{
    preferences.setInt(OrvantaAppsDirectory::kCachedAtKey, clock.nowMs());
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
    clock.advance(std::chrono::milliseconds(0));
}

} // namespace tavlimo::test
