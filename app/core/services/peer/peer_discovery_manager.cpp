/*
 * Owns the discovery providers and passes each lifecycle call to them one after another, in the
 * order they were added, waiting for one to finish before the next begins. Exceptions from start,
 * refresh and stop are logged; those from dispose are dropped.
 */
#include "app/core/services/peer/peer_discovery_manager.h"

#include "app/core/utils/async.h"

namespace tavlimo {

PeerDiscoveryManager::PeerDiscoveryManager(QObject* parent) : QObject(parent) {}

PeerDiscoveryManager::~PeerDiscoveryManager() = default;

// Only wires the provider up and takes ownership; a provider added after start has run is not
// started by this call.
void PeerDiscoveryManager::addProvider(std::unique_ptr<DiscoveryProvider> provider)
{
    connect(provider.get(), &DiscoveryProvider::events, this, &PeerDiscoveryManager::events);
    providers_.push_back(std::move(provider));
}

QCoro::Task<> PeerDiscoveryManager::start(LocalPeerInfo info)
{
    // Set before the first wait, so a refresh that arrives while providers are still starting is
    // passed on. It stays true even if every provider fails.
    running_ = true;
    for (const auto& provider : providers_) {
        try {
            co_await provider->start(info);
        } catch (...) {
            logger_.warning(QStringLiteral("provider ") + provider->providerId() + QStringLiteral(" 启动失败: ")
                            + describeException(std::current_exception()));
        }
    }
}

QCoro::Task<> PeerDiscoveryManager::updateAnnouncement(LocalPeerInfo info)
{
    if (!running_)
        co_return;
    for (const auto& provider : providers_) {
        try {
            co_await provider->updateAnnouncement(info);
        } catch (...) {
            logger_.warning(QStringLiteral("provider ") + provider->providerId() + QStringLiteral(" 刷新通告失败: ")
                            + describeException(std::current_exception()));
        }
    }
}

QCoro::Task<> PeerDiscoveryManager::stop()
{
    running_ = false;
    for (const auto& provider : providers_) {
        try {
            co_await provider->stop();
        } catch (...) {
            logger_.warning(QStringLiteral("provider ") + provider->providerId() + QStringLiteral(" 停止失败: ")
                            + describeException(std::current_exception()));
        }
    }
}

QCoro::Task<> PeerDiscoveryManager::dispose()
{
    // Events emitted during teardown no longer reach the listeners.
    for (const auto& provider : providers_)
        provider->disconnect(this);
    // The list moves into this coroutine, which keeps the providers alive across the waits; a
    // second dispose finds nothing left.
    auto providers = std::move(providers_);
    providers_.clear();
    for (const auto& provider : providers) {
        try {
            co_await provider->dispose();
        } catch (...) {
        }
    }
}

} // namespace tavlimo
