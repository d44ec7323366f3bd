/*
 * Tells which platform the program was built for. The preprocessor picks the kind and identifier,
 * so nothing is detected at run time except the kernel type on an unlisted system.
 */
#include "app/core/platform/host_platform.h"

#include <QSysInfo>

namespace tavlimo {

namespace {

QLatin1String nameOf(HostPlatformKind kind)
{
    // Indexed by the enum's value, so the order must match HostPlatformKind: Linux is 4 and picks
    // "Linux".
    static const char* const names[] = { "iOS", "Android", "Windows", "macOS", "Linux", "Fuchsia", "Other" };
    return QLatin1String(names[static_cast<int>(kind)]);
}

} // namespace

QString hostPlatformKindName(HostPlatformKind kind)
{
    return QStringLiteral("HostPlatformKind.") + nameOf(kind);
}

QString HostPlatform::deviceType() const
{
    return nameOf(kind);
}

HostPlatform HostPlatform::current()
{
#if defined(Q_OS_IOS)
    return { HostPlatformKind::iOS, QStringLiteral("ios") };
#elif defined(Q_OS_ANDROID)
    // Tested before Linux, because Qt defines Q_OS_LINUX on Android too.
    return { HostPlatformKind::Android, QStringLiteral("android") };
#elif defined(Q_OS_WIN)
    return { HostPlatformKind::Windows, QStringLiteral("windows") };
#elif defined(Q_OS_MACOS)
    return { HostPlatformKind::macOS, QStringLiteral("macos") };
#elif defined(Q_OS_LINUX)
    return { HostPlatformKind::Linux, QStringLiteral("linux") };
#else
    return { HostPlatformKind::Other, QSysInfo::kernelType() };
#endif
}

} // namespace tavlimo
