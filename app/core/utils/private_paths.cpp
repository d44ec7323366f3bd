/*
 * Makes folders and files accessible to their owner alone, and throws std::runtime_error when that
 * cannot be done. Folders are created closed and then checked for type, owner and mode; files only
 * lose the bits of group and others. The tree walk applies both treatments to what already exists
 * below a root.
 */
#include "app/core/utils/private_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlimo {

namespace {

// Call it straight after the failed system call: the text comes from errno, which a later call may
// overwrite.
[[noreturn]] void fail(const char* what, const QString& path)
{
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}

} // namespace

void PrivatePaths::ensureFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // The missing folders, deepest last.
    QStringList missing;
    // Climbs until a folder exists. With /home/u present, /home/u/a/b gives the list a, then a/b,
    // so each mkdir finds its parent.
    for (QString folder = clean; !QFileInfo::exists(folder) && folder != QDir::rootPath();
         folder = QFileInfo(folder).absolutePath())
        missing.prepend(folder);
    // EEXIST is accepted because another process may have made the folder meanwhile; the checks
    // below still judge the last one.
    for (const QString& folder : missing)
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            fail("cannot create private folder", folder);

    const QByteArray native = QFile::encodeName(clean);
    struct stat info { };
    // lstat looks at the link itself, so a link in place of the folder fails the S_ISDIR test even
    // when it points to a folder.
    if (::lstat(native.constData(), &info) != 0)
        fail("cannot inspect private folder", clean);
    if (!S_ISDIR(info.st_mode))
        throw std::runtime_error("private folder " + clean.toStdString() + " is not a plain folder");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("private folder " + clean.toStdString() + " belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), info.st_mode & 0700) != 0)
        fail("cannot make folder private", clean);
}

void PrivatePaths::restrictFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        fail("cannot inspect file", path);
    }
    // A link is not followed: what it points to is not this application's to change.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0)
        return;
    // Masking only removes bits: 0644 becomes 0600, and 0755 becomes 0700.
    if (::chmod(native.constData(), info.st_mode & 0700) != 0)
        fail("cannot make file private", path);
}

void PrivatePaths::restrictTree(const QString& root)
{
    if (!QFileInfo(root).isDir())
        return;
    ensureFolder(root);
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo entry = entries.fileInfo();
        // Skipped before isDir(), which follows links and would send a link to a folder into
        // ensureFolder, where it throws.
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            ensureFolder(path);
        else
            restrictFile(path);
    }
}

} // namespace tavlimo
