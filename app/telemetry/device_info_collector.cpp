/*
 * Builds the device description from the machine source, the id store and the clock, and answers
 * later calls with the copy kept from the first success.
 */
#include "app/telemetry/device_info_collector.h"

#include "app/core/platform/machine_info_source.h"

namespace tavlimo::telemetry {

namespace {
const QString unknown = QStringLiteral("unknown");
}

DeviceInfoCollector::DeviceInfoCollector(const MachineInfoSource& machine, DeviceIdStore& ids, QString appVersion,
                                         Clock& clock)
    : machine_(machine), ids_(ids), appVersion_(std::move(appVersion)), clock_(clock)
{
}

QString DeviceInfoCollector::osVersion() const { return machine_.osVersion().value_or(unknown); }

DeviceInfoModel DeviceInfoCollector::collectDeviceInfo()
{
    if (collected_)
        return *collected_;
    DeviceInfoModel model;
    // getDeviceId may throw. collected_ is set at the very end, so a failed collection leaves it
    // empty and the next call starts over.
    model.deviceId = getDeviceId();
    model.platform = platformName();
    model.osVersion = osVersion();
    model.appVersion = appVersion_;
    model.deviceModel = machine_.modelIdentifier().value_or(unknown);
    model.deviceBrand = machine_.manufacturer().value_or(unknown);
    model.locale = machine_.localeName();
    model.timezone = clock_.now().timeZoneAbbreviation();
    collected_ = model;
    return model;
}

} // namespace tavlimo::telemetry
