#pragma once

#include "app/core/platform/device_info_source.h"
#include "app/core/platform/host_platform.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavlimo {

// This device's own name, asked of the operating system once and kept for the process, and the
// labels of browser clients.
class DeviceNameResolver {
public:
    DeviceNameResolver(std::shared_ptr<DeviceInfoSource> source, HostPlatform platform);

    static DeviceNameResolver& instance();

    // Never empty and never fails: errors lead to "<Os> Device".
    QCoro::Task<QString> getSystemDeviceName();

    static QString resolveAndroidName(const AndroidDeviceNameFacts& facts);
    static QString resolveIosName(const IosDeviceNameFacts& facts);
    // The browser name without its "/version" part, with " on <platform>" when one is known.
    static QString formatWebClientName(const QString& name, const std::optional<QString>& platform);

private:
    QCoro::Task<QString> askPlatform();

    std::shared_ptr<DeviceInfoSource> source_;
    HostPlatform platform_;
    std::optional<QString> cachedName_;
    Logger logger_ { QStringLiteral("DeviceNameResolver") };
};

} // namespace tavlimo
