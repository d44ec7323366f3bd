#include "app/core/platform/package_info.h"

#include "app/core/config/app_config.h"

namespace tavlimo {

PackageInfo PackageInfo::current()
{
    return PackageInfo{AppConfig::applicationVersion(), QString()};
}

} // namespace tavlimo
