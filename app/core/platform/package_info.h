#pragma once

#include <QString>

namespace tavlimo {

// The installed application's version as the platform's package information gives it.
struct PackageInfo {
    QString version;
    // Empty when the package carries none (a distribution package has only its version).
    QString buildNumber;

    static PackageInfo current();
};

} // namespace tavlimo
