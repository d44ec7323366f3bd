#pragma once

#include <QString>

namespace tavlimo {

enum class HostPlatformKind { iOS, Android, Windows, macOS, Linux, Fuchsia, Other };

// "HostPlatformKind." followed by the member name.
QString hostPlatformKindName(HostPlatformKind kind);

// The platform this process runs on: its kind and the operating system's identifier text.
struct HostPlatform {
    HostPlatformKind kind = HostPlatformKind::Other;
    QString identifier;

    // The platform's name as device descriptions carry it ("Linux", "macOS", "Windows" ...).
    QString deviceType() const;

    static HostPlatform current();
};

} // namespace tavlimo
