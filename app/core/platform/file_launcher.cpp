/*
 * Checks that a file exists, passes its absolute path to the desktop opener and returns the
 * outcome as an answer; the test launcher just records the path as given.
 */
#include "app/core/platform/file_launcher.h"

#include <QFileInfo>

namespace tavlimo {

QCoro::Task<FileOpenResult> DesktopFileLauncher::open(QString path)
{
    const QFileInfo file(path);
    if (!file.exists())
        co_return FileOpenResult{false, QStringLiteral("No such file: ") + file.fileName()};
    const DesktopOpenResult result = co_await opener_.open(file.absoluteFilePath());
    co_return FileOpenResult{result.opened, result.reason};
}

QCoro::Task<FileOpenResult> MemoryFileLauncher::open(QString path)
{
    opened << path;
    co_return result;
}

} // namespace tavlimo
