#pragma once

#include <QString>

namespace tavlimo {

// How this copy reached the machine, which decides how it is updated: a distribution package by
// the system's package manager, a build from source only by building a newer one.
enum class Installation { builtFromSource, distributionPackage };

// The installed application's version as the platform's package information gives it.
struct PackageInfo {
    QString version;
    // Empty when the package carries none (a distribution package has only its version).
    QString buildNumber;
    Installation installation = Installation::builtFromSource;

    static PackageInfo current();
};

} // namespace tavlimo
