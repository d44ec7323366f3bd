#pragma once

#include <QString>

#include <optional>

namespace tavlimo {
class MachineInfoSource;
}

namespace tavlimo::telemetry {

// What ties the telemetry device id to one computer: a preference store copied to another
// machine must not report as the first one.
class DeviceBinding {
public:
    virtual ~DeviceBinding() = default;
    // The computer's hardware identifier, or none when it cannot be read.
    virtual std::optional<QString> read() const = 0;
};

// A binding whose identifier comes from the machine-information facility (on Linux the
// machine id that the system keeps in /etc/machine-id).
class ValueDeviceBinding final : public DeviceBinding {
public:
    explicit ValueDeviceBinding(const MachineInfoSource& machine) : machine_(machine) {}
    std::optional<QString> read() const override;

private:
    const MachineInfoSource& machine_;
};

// SHA-256 of a fixed label and the identifier, as 64 lower-case hexadecimal characters; only
// this digest is stored, never the identifier itself.
QString bindingDigest(const QString& hardwareId);

} // namespace tavlimo::telemetry
