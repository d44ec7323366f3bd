#pragma once

#include "app/core/platform/desktop_opener.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace tavlimo {

// Whether a file was opened; when not, the platform's reason.
struct FileOpenResult {
    bool opened = false;
    QString message;
};

// The platform's facility that opens a file with the application the desktop assigns to it.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;

    // Never throws: a failure is an answer with its message.
    virtual QCoro::Task<FileOpenResult> open(QString path) = 0;
};

// The desktop's default application for the file's type, through xdg-open.
class DesktopFileLauncher final : public FileLauncher {
public:
    explicit DesktopFileLauncher(DesktopOpener opener = DesktopOpener()) : opener_(opener) {}

    QCoro::Task<FileOpenResult> open(QString path) override;

private:
    DesktopOpener opener_;
};

// For tests: records every path and answers with `result`.
class MemoryFileLauncher final : public FileLauncher {
public:
    QCoro::Task<FileOpenResult> open(QString path) override;

    FileOpenResult result{true, {}};
    QStringList opened;
};

} // namespace tavlimo
