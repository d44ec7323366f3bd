#include "app/core/platform/package_info.h"

#include "app/core/config/app_config.h"

namespace tavlimo {

PackageInfo PackageInfo::current()
{
    // The build says what it is: only a packaging build turns the option on.
    constexpr Installation installation =
        TAVLIMO_DISTRIBUTION_PACKAGE ? Installation::distributionPackage : Installation::builtFromSource;
    return PackageInfo{AppConfig::applicationVersion(), QString(), installation};
}

} // namespace tavlimo
