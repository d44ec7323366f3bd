/*
 * Holds no state: short ids come from DeviceFingerprint, and the device name is the local host
 * name.
 */
#include "app/core/services/web_server/stand_ins.h"

#include "app/core/services/device_identity/device_fingerprint.h"

#include <QHostInfo>

namespace tavlimo::stand_in {

QString shortId(const QString& text) { return DeviceFingerprint::shortId(text); }

QString systemDeviceName() { return QHostInfo::localHostName(); }

} // namespace tavlimo::stand_in
