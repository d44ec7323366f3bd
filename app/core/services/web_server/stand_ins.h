#pragma once

// TEMPORARY: the two helpers the admission environment still calls from here; both now forward
// to or mirror the real services. Delete this pair once its callers use DeviceFingerprint and
// DeviceNameResolver directly.

#include <QString>

namespace tavlimo::stand_in {

QString shortId(const QString& text);
QString systemDeviceName();

} // namespace tavlimo::stand_in
