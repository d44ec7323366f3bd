#include "app/core/platform/package_info.h"

#include <QCoreApplication>

namespace tavlimo {

PackageInfo PackageInfo::current()
{
    const QString reported = QCoreApplication::applicationVersion();
    return PackageInfo{reported.isEmpty() ? QStringLiteral(TAVLIMO_VERSION) : reported, QString()};
}

} // namespace tavlimo
