#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

struct AndroidDeviceNameFacts {
    QString manufacturer;
    QString model;
    QString id;
};

struct IosDeviceNameFacts {
    QString name;
    QString model;
    std::optional<QString> identifierForVendor;
};

// Where the platform's device facts come from. Each operation may fail by raising.
class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;

    virtual QCoro::Task<QString> macOsComputerName() = 0;
    virtual QCoro::Task<QString> windowsComputerName() = 0;
    virtual QCoro::Task<QString> linuxName() = 0;
    virtual QCoro::Task<AndroidDeviceNameFacts> androidFacts() = 0;
    virtual QCoro::Task<IosDeviceNameFacts> iosFacts() = 0;
};

// The facts as this machine reports them: the host name, and on Linux the "pretty" host name
// that the user gave the machine (/etc/machine-info) when there is one.
class PluginDeviceInfoSource final : public DeviceInfoSource {
public:
    explicit PluginDeviceInfoSource(QString machineInfoPath = QStringLiteral("/etc/machine-info"));

    QCoro::Task<QString> macOsComputerName() override;
    QCoro::Task<QString> windowsComputerName() override;
    QCoro::Task<QString> linuxName() override;
    QCoro::Task<AndroidDeviceNameFacts> androidFacts() override;
    QCoro::Task<IosDeviceNameFacts> iosFacts() override;

private:
    QString machineInfoPath_;
};

} // namespace tavlimo
