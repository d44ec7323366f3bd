/*
 * Derives the folders for sent, received and temporary files from two base directories and creates
 * them when they are needed. init must complete before getSendFileDir is called; the other getters
 * work without it. sendFilePath_ holds the send folder and also marks that init is done.
 */
#include "app/core/utils/path_manager.h"

#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/private_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace tavlimo {

// cleanPath drops a trailing slash, so joining a folder name does not double the separator.
PathManager::PathManager(QString documentsDirectory, QString temporaryBase)
    : documentsDirectory_(QDir::cleanPath(std::move(documentsDirectory)))
    , temporaryBase_(QDir::cleanPath(std::move(temporaryBase)))
{
}

PathManager& PathManager::instance()
{
    // Sent and received files sit where the user finds them with a file browser; the partial
    // files of running receives stay in the private cache base until they are complete.
    static PathManager manager(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                   + QStringLiteral("/Tavlimo"),
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    return manager;
}

QString PathManager::join(const QString& folder) const { return documentsDirectory_ + QDir::separator() + folder; }

// Missing parents are created too. A plain file already at the path makes mkpath fail, and this
// throws.
void PathManager::ensureFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create folder " + path.toStdString());
}

void PathManager::ensurePrivateFolder(const QString& path) { PrivatePaths::ensureFolder(path); }

QCoro::Task<> PathManager::init()
{
    if (sendFilePath_)
        co_return;
    const QString sendPath = join(kSendFolderName);
    ensureFolder(sendPath);
    ensureFolder(join(kReceivedFolderName));
    temporaryFolder();
    // Set last: if a folder step throws, the mark stays empty and a later init runs every step
    // again.
    sendFilePath_ = sendPath;
}

QString PathManager::getSendFileDir(const QString& transferId) const
{
    // The id becomes a directory name, so its shape is checked before a path is built from it.
    if (!TransferPathSanitizer::isValidTransferId(transferId))
        throw ArgumentError(QStringLiteral("transferId"), QStringLiteral("形状非法，不能用作目录名"), transferId);
    if (!sendFilePath_)
        throw std::logic_error("PathManager.init has not completed");
    const QString path = *sendFilePath_ + QDir::separator() + transferId;
    ensureFolder(path);
    return path;
}

// The folder is created again if it was removed after init; a failure reaches the caller when the
// task is awaited.
QCoro::Task<QString> PathManager::receivedFilesDirectory() const
{
    const QString path = join(kReceivedFolderName);
    ensureFolder(path);
    co_return path;
}

QCoro::Task<QString> PathManager::sentFilesDirectory() const
{
    const QString path = join(kSendFolderName);
    ensureFolder(path);
    co_return path;
}

QCoro::Task<QString> PathManager::getAppDirectory() const { co_return documentsDirectory_; }

QString PathManager::temporaryDirectory() const
{
    ensurePrivateFolder(temporaryBase_);
    return temporaryBase_;
}

// Going through temporaryDirectory creates the base first, so both levels are made by
// PrivatePaths.
QString PathManager::temporaryFolder() const
{
    const QString path = temporaryDirectory() + QDir::separator() + kTemporaryFolderName;
    ensurePrivateFolder(path);
    return path;
}

} // namespace tavlimo
