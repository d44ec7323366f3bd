/*
 * Works on folder entries through the *at system calls, each relative to an open folder
 * descriptor, so that renaming or replacing a parent folder cannot redirect a later step. Openings
 * start at openRoot and go down one name at a time, each level giving a new object that owns its
 * own descriptor. Names pass through entryName before they reach the system, and the stored path
 * serves the error texts here. A missing entry is an ordinary result where the caller can go on;
 * other failures raise through fail.
 */
#include "app/core/services/file_service/no_follow_folder.h"

#include "app/core/utils/path_manager.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The caller passes in the errno it saved after its system call, because building the path and the
// message may overwrite the global one.
[[noreturn]] void fail(const char* step, const QString& path, int error)
{
    throw std::runtime_error(std::string(step) + " " + path.toStdString() + ": " + std::strerror(error));
}

// One entry of this folder: a name that could step out of it, or down more than one level, is a
// caller's mistake and never reaches the system.
QByteArray entryName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/'))
        throw std::invalid_argument("not a single folder entry: " + name.toStdString());
    return QFile::encodeName(name);
}

} // namespace

NoFollowFolder::NoFollowFolder(int descriptor, QString path) : descriptor_(descriptor), path_(std::move(path)) {}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
NoFollowFolder::NoFollowFolder(NoFollowFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_))
{
}

NoFollowFolder& NoFollowFolder::operator=(NoFollowFolder&& other) noexcept
{
    // Without this test a self-assignment would close the very descriptor it keeps.
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

NoFollowFolder::~NoFollowFolder()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

NoFollowFolder NoFollowFolder::openRoot(const QString& root)
{
    PathManager::ensureFolder(root);
    const int descriptor = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (descriptor < 0)
        fail("cannot open folder", root, error);
    return NoFollowFolder(descriptor, root);
}

QString NoFollowFolder::pathOf(const QString& name) const
{
    return path_ + u'/' + name;
}

std::optional<NoFollowFolder> NoFollowFolder::openFolder(const QString& name) const
{
    const int descriptor = ::openat(descriptor_, entryName(name).constData(), kFolderFlags);
    const int error = errno;
    if (descriptor >= 0)
        return NoFollowFolder(descriptor, pathOf(name));
    if (error == ENOENT)
        return std::nullopt;
    // O_NOFOLLOW answers a link with ELOOP, O_DIRECTORY anything else with ENOTDIR.
    if (error == ELOOP || error == ENOTDIR)
        throw std::runtime_error("not a plain folder (a link or a file): " + pathOf(name).toStdString());
    fail("cannot open folder", pathOf(name), error);
}

std::optional<NoFollowFolder> NoFollowFolder::existingFolder(const QString& name) const
{
    return openFolder(name);
}

NoFollowFolder NoFollowFolder::folder(const QString& name, mode_t mode) const
{
    if (auto existing = openFolder(name))
        return std::move(*existing);
    // The mode is still narrowed by the process's umask. EEXIST is accepted because someone else
    // may have made the entry after the first look; the second openFolder then decides whether it
    // is a plain folder.
    if (::mkdirat(descriptor_, entryName(name).constData(), mode) != 0) {
        const int error = errno;
        if (error != EEXIST)
            fail("cannot create folder", pathOf(name), error);
    }
    if (auto made = openFolder(name))
        return std::move(*made);
    // Reached when the entry is gone again before it could be opened; the empty result carries no
    // errno, so ENOENT is named by hand.
    fail("cannot open folder", pathOf(name), ENOENT);
}

int NoFollowFolder::openFile(const QString& name, int flags, mode_t mode) const
{
    // O_NOFOLLOW guards only the last part of a path, which is enough because entryName lets
    // through a single name. The mode counts only when the flags create the file.
    const int descriptor = ::openat(descriptor_, entryName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (descriptor < 0)
        fail(error == ELOOP ? "refusing the link" : "cannot open file", pathOf(name), error);
    return descriptor;
}

std::optional<struct stat> NoFollowFolder::entry(const QString& name) const
{
    struct stat info {};
    if (::fstatat(descriptor_, entryName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return info;
    const int error = errno;
    if (error == ENOENT)
        return std::nullopt;
    fail("cannot inspect", pathOf(name), error);
}

void NoFollowFolder::removeFile(const QString& name) const
{
    // With flag 0 a folder is not removed but raises; a missing entry is already the wanted
    // result.
    if (::unlinkat(descriptor_, entryName(name).constData(), 0) != 0) {
        const int error = errno;
        if (error != ENOENT)
            fail("cannot remove", pathOf(name), error);
    }
}

bool NoFollowFolder::moveTo(const QString& name, const NoFollowFolder& target, const QString& targetName) const
{
    if (::renameat(descriptor_, entryName(name).constData(), target.descriptor_, entryName(targetName).constData()) == 0)
        return true;
    const int error = errno;
    // A rename cannot cross filesystems; the entry is then still in its old place under its old
    // name.
    if (error == EXDEV)
        return false;
    fail("cannot move into place", target.pathOf(targetName), error);
}

} // namespace tavlimo
