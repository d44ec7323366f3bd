#include "app/core/platform/file_launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tavlimo {

QCoro::Task<FileOpenResult> DesktopFileLauncher::open(QString path)
{
    const QFileInfo file(path);
    if (!file.exists())
        co_return FileOpenResult{false, QStringLiteral("No such file: ") + file.fileName()};
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath())))
        co_return FileOpenResult{true, {}};
    co_return FileOpenResult{false, QStringLiteral("No application is set to open ") + file.fileName()};
}

QCoro::Task<FileOpenResult> MemoryFileLauncher::open(QString path)
{
    opened << path;
    co_return result;
}

} // namespace tavlimo
