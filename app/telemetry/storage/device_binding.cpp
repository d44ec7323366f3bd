/*
 * Reads the machine's identifier, with an empty one or an exception counting as none, and turns an
 * identifier into the digest that DeviceIdStore compares.
 */
#include "app/telemetry/storage/device_binding.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/platform/machine_info_source.h"

#include <QCryptographicHash>

namespace tavlimo::telemetry {

std::optional<QString> ValueDeviceBinding::read() const
{
    try {
        std::optional<QString> id = machine_.hardwareId();
        if (!id || id->isEmpty())
            return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

QString bindingDigest(const QString& hardwareId)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The label is part of the digest: changing it makes stored bindings mismatch, and
    // DeviceIdStore then replaces the device id.
    hash.addData(QByteArrayView(labels::kTelemetryDeviceBinding));
    hash.addData(hardwareId.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace tavlimo::telemetry
