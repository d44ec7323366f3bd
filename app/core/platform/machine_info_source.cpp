/*
 * Reads facts about a Linux computer from small text files below root_. A file that cannot be
 * opened or a blank value becomes an empty optional, never an error. The locale is the exception:
 * it comes from Qt and ignores root_.
 */
#include "app/core/platform/machine_info_source.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

namespace tavlimo {

namespace {

// Small files only: os-release, DMI names and the machine id are a line or a few.
constexpr qint64 kMaxRead = 16 * 1024;

std::optional<QString> nonEmpty(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

LinuxMachineInfoSource::LinuxMachineInfoSource(QString root) : root_(std::move(root)) {}

std::optional<QString> LinuxMachineInfoSource::firstLine(const QString& path) const
{
    QFile file(root_ + path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "Model X\n" gives "Model X"; a file whose first line is blank counts as having no value,
    // even if text follows.
    return nonEmpty(QString::fromUtf8(file.read(kMaxRead)).section(QLatin1Char('\n'), 0, 0));
}

std::optional<QString> LinuxMachineInfoSource::osVersion() const
{
    // The second file is tried when the first cannot be opened or has no PRETTY_NAME. A match ends
    // the search even when its value is empty.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(root_ + QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The multiline option lets ^ and $ match at every line. The lazy group leaves out a
        // closing quote and trailing spaces, so PRETTY_NAME="Debian 12" captures Debian 12.
        static const QRegularExpression pretty(QStringLiteral(R"(^PRETTY_NAME=["']?(.*?)["']?\s*$)"),
                                               QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = pretty.match(QString::fromUtf8(file.read(kMaxRead)));
        if (match.hasMatch())
            return nonEmpty(match.captured(1));
    }
    // Qt describes the running system, which would be a wrong answer for files below another root.
    if (root_.isEmpty())
        return nonEmpty(QSysInfo::prettyProductName());
    return std::nullopt;
}

std::optional<QString> LinuxMachineInfoSource::modelIdentifier() const
{
    return firstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
}

std::optional<QString> LinuxMachineInfoSource::manufacturer() const
{
    return firstLine(QStringLiteral("/sys/class/dmi/id/sys_vendor"));
}

std::optional<QString> LinuxMachineInfoSource::hardwareId() const
{
    return firstLine(QStringLiteral("/etc/machine-id"));
}

QString LinuxMachineInfoSource::localeName() const { return QLocale::system().name(); }

} // namespace tavlimo
