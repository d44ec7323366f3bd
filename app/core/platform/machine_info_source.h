#pragma once

#include <QString>

#include <optional>

namespace tavlimo {

// What the platform tells about the computer itself, for the telemetry's device description.
// Every fact may be missing; none of them may raise.
class MachineInfoSource {
public:
    virtual ~MachineInfoSource() = default;

    // The operating system's release text ("Debian GNU/Linux 12 (bookworm)").
    virtual std::optional<QString> osVersion() const = 0;
    // The computer's model and its maker, as the firmware names them.
    virtual std::optional<QString> modelIdentifier() const = 0;
    virtual std::optional<QString> manufacturer() const = 0;
    // An identifier that stays with this installation of the system and no other.
    virtual std::optional<QString> hardwareId() const = 0;
    // The platform's locale name ("en_US").
    virtual QString localeName() const = 0;
};

// Linux: os-release, the DMI names under /sys and /etc/machine-id. `root` moves all of them
// below another folder (tests).
class LinuxMachineInfoSource final : public MachineInfoSource {
public:
    explicit LinuxMachineInfoSource(QString root = {});

    std::optional<QString> osVersion() const override;
    std::optional<QString> modelIdentifier() const override;
    std::optional<QString> manufacturer() const override;
    std::optional<QString> hardwareId() const override;
    QString localeName() const override;

private:
    std::optional<QString> firstLine(const QString& path) const;

    QString root_;
};

// For tests: the facts are set by hand.
class MemoryMachineInfoSource final : public MachineInfoSource {
public:
    std::optional<QString> osVersion() const override { return os; }
    std::optional<QString> modelIdentifier() const override { return model; }
    std::optional<QString> manufacturer() const override { return maker; }
    std::optional<QString> hardwareId() const override { return hardware; }
    QString localeName() const override { return locale; }

    std::optional<QString> os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    std::optional<QString> model = QStringLiteral("Standard PC (Q35 + ICH9, 2009)");
    std::optional<QString> maker = QStringLiteral("QEMU");
    std::optional<QString> hardware = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString locale = QStringLiteral("en_US");
};

} // namespace tavlimo
