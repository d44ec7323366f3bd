/*
 * Answers questions about the device's name from QSysInfo and, for Linux, from a machine-info file
 * that is read anew on each call. A missing or unreadable file is no error; the host name takes
 * its place. The coroutines never suspend, so the file is read on the caller's thread before the
 * task returns.
 */
#include "app/core/platform/device_info_source.h"

#include <QFile>
#include <QSysInfo>

namespace tavlimo {

namespace {

// machine-info is a list of shell-style KEY=VALUE lines; the value may be quoted.
QString prettyHostName(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        // 16 is the length of "PRETTY_HOSTNAME=". The first matching line decides, even when its
        // value is empty.
        QString value = line.mid(16);
        // The size test keeps a lone quote from serving as both ends. "Work Laptop" in double
        // quotes loses them; mismatched quotes stay.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.trimmed();
    }
    return QString();
}

} // namespace

PluginDeviceInfoSource::PluginDeviceInfoSource(QString machineInfoPath)
    : machineInfoPath_(std::move(machineInfoPath))
{
}

QCoro::Task<QString> PluginDeviceInfoSource::macOsComputerName() { co_return QSysInfo::machineHostName(); }

QCoro::Task<QString> PluginDeviceInfoSource::windowsComputerName() { co_return QSysInfo::machineHostName(); }

QCoro::Task<QString> PluginDeviceInfoSource::linuxName()
{
    const QString pretty = prettyHostName(machineInfoPath_);
    // Empty covers a missing file, a missing key and a blank value alike.
    co_return pretty.isEmpty() ? QSysInfo::machineHostName() : pretty;
}

QCoro::Task<AndroidDeviceNameFacts> PluginDeviceInfoSource::androidFacts()
{
    co_return AndroidDeviceNameFacts { QString(), QSysInfo::prettyProductName(), QSysInfo::machineUniqueId() };
}

QCoro::Task<IosDeviceNameFacts> PluginDeviceInfoSource::iosFacts()
{
    co_return IosDeviceNameFacts { QSysInfo::machineHostName(), QSysInfo::prettyProductName(), std::nullopt };
}

} // namespace tavlimo
