#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/utils/logger.h"

#include <QCoroTask>

#include <stdexcept>

namespace tavlimo {

// Raised by NetworkConfig::instance before the configuration has been loaded.
class NetworkConfigStateError : public std::logic_error {
public:
    NetworkConfigStateError();
};

// The LAN server's port search: the first port to try and how many ports to try from there.
class NetworkConfig {
public:
    static inline const QString kInitialPortKey = QStringLiteral("network_initial_port");
    static inline const QString kMaxPortAttemptsKey = QStringLiteral("network_max_port_attempts");
    static constexpr int kDefaultInitialPort = 5151;
    static constexpr int kDefaultMaxPortAttempts = 10;

    // Starts with the defaults; load() reads what is stored.
    explicit NetworkConfig(PreferenceStore& store);

    // Creates and loads the process-wide configuration on the first call; later calls give the same.
    static QCoro::Task<NetworkConfig*> initialize();
    // Throws NetworkConfigStateError until initialize() has completed.
    static NetworkConfig& instance();

    // Replaces each default with the stored value, when one is stored.
    QCoro::Task<> load();

    int initialPort() const { return initialPort_; }
    int maxPortAttempts() const { return maxPortAttempts_; }
    // Each setter takes effect at once and saves both values in the background; a failed save is
    // only logged.
    void setInitialPort(int port);
    void setMaxPortAttempts(int attempts);

    // Writes both values; throws PreferenceWriteError when the store refuses.
    QCoro::Task<> saveConfig();

private:
    void startSave();

    PreferenceStore& store_;
    int initialPort_ = kDefaultInitialPort;
    int maxPortAttempts_ = kDefaultMaxPortAttempts;
    Logger logger_ { QStringLiteral("NetworkConfig") };
};

} // namespace tavlimo
