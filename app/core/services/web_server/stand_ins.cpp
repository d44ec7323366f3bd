#include "app/core/services/web_server/stand_ins.h"

#include "app/core/platform/preference_store.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QMimeDatabase>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tavlimo::stand_in {

QString temporaryDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = base + QStringLiteral("/tavlimo-tmp");
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString sendFileDir(const QString& transferId)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                         + QStringLiteral("/send_files/") + transferId;
    QDir().mkpath(path);
    return path;
}

bool isValidTransferId(const QString& transferId)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return shape.match(transferId).hasMatch();
}

bool isWithin(const QString& path, const QString& folder)
{
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return target.startsWith(root + u'/');
}

QString contentType(const QString& fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".js")) || lower.endsWith(QLatin1String(".mjs")))
        return QStringLiteral("application/javascript");
    if (lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm")))
        return QStringLiteral("text/html");
    if (lower.endsWith(QLatin1String(".css")))
        return QStringLiteral("text/css");
    const auto type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
}

bool isImage(const QString& fileName) { return contentType(fileName).startsWith(QLatin1String("image/")); }
bool isVideo(const QString& fileName) { return contentType(fileName).startsWith(QLatin1String("video/")); }

QString shortId(const QString& text) { return text.trimmed().left(7); }

QString systemDeviceName() { return QHostInfo::localHostName(); }

std::optional<QString> findBestLocalIp()
{
    std::optional<QString> loopback;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (ip.isLoopback())
                loopback = ip.toString();
            else
                return ip.toString();
        }
    }
    return loopback;
}

std::optional<int> serverPort()
{
    const auto value = PreferenceStore::instance().getInt(QStringLiteral("server_port"));
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

bool setServerPort(int port) { return PreferenceStore::instance().setInt(QStringLiteral("server_port"), port); }

int initialPort()
{
    return int(PreferenceStore::instance().getInt(QStringLiteral("network_initial_port")).value_or(5151));
}

int maxPortAttempts()
{
    return int(PreferenceStore::instance().getInt(QStringLiteral("network_max_port_attempts")).value_or(10));
}

} // namespace tavlimo::stand_in
