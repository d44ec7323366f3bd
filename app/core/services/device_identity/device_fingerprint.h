#pragma once

#include <QString>

namespace tavlimo {

// A short, stable label derived from an id, for devices that have no trustworthy name yet.
class DeviceFingerprint {
public:
    // The first 35 bits of SHA-256 of the trimmed id, as 7 base32 characters; "" for a blank id.
    static QString shortId(const QString& id);
};

} // namespace tavlimo
