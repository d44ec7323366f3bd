#include "app/core/config/network_config.h"

#include "app/core/config/preference_write_error.h"
#include "app/core/utils/async.h"

#include <limits>
#include <memory>

namespace tavlimo {

namespace {

std::unique_ptr<NetworkConfig>& singleton()
{
    static std::unique_ptr<NetworkConfig> config;
    return config;
}

// A stored number that does not fit an int would wrap into a different port; keep the default.
std::optional<int> storedInt(const PreferenceStore& store, const QString& key)
{
    const auto value = store.getInt(key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

NetworkConfigStateError::NetworkConfigStateError()
    : std::logic_error(QStringLiteral("NetworkConfig 未初始化，请先调用 initialize()").toStdString())
{
}

NetworkConfig::NetworkConfig(PreferenceStore& store)
    : store_(store)
{
}

QCoro::Task<NetworkConfig*> NetworkConfig::initialize()
{
    auto& config = singleton();
    if (config)
        co_return config.get();
    auto created = std::make_unique<NetworkConfig>(PreferenceStore::instance());
    co_await created->load();
    // A concurrent first call may have finished while this one was loading.
    if (!config)
        config = std::move(created);
    co_return config.get();
}

NetworkConfig& NetworkConfig::instance()
{
    auto& config = singleton();
    if (!config)
        throw NetworkConfigStateError();
    return *config;
}

QCoro::Task<> NetworkConfig::load()
{
    if (const auto port = storedInt(store_, kInitialPortKey))
        initialPort_ = *port;
    if (const auto attempts = storedInt(store_, kMaxPortAttemptsKey))
        maxPortAttempts_ = *attempts;
    logger_.info(
        QStringLiteral("已加载网络配置: 初始端口=%1, 最大尝试次数=%2").arg(initialPort_).arg(maxPortAttempts_));
    co_return;
}

void NetworkConfig::setInitialPort(int port)
{
    initialPort_ = port;
    startSave();
}

void NetworkConfig::setMaxPortAttempts(int attempts)
{
    maxPortAttempts_ = attempts;
    startSave();
}

void NetworkConfig::startSave() { startDetached(saveConfig(), logger_, QStringLiteral("保存网络配置失败: ")); }

QCoro::Task<> NetworkConfig::saveConfig()
{
    // The values are read before the first write so that both writes store one consistent pair.
    const int port = initialPort_;
    const int attempts = maxPortAttempts_;
    if (!store_.setInt(kInitialPortKey, port))
        throw PreferenceWriteError(kInitialPortKey);
    if (!store_.setInt(kMaxPortAttemptsKey, attempts))
        throw PreferenceWriteError(kMaxPortAttemptsKey);
    logger_.info(QStringLiteral("已保存网络配置: 初始端口=%1, 最大尝试次数=%2").arg(port).arg(attempts));
    co_return;
}

} // namespace tavlimo
