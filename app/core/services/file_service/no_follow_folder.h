#pragma once

#include <QString>

#include <sys/stat.h>

#include <optional>

namespace tavlimo {

// A folder held by its descriptor and reached from a root one name at a time, never through a
// symbolic link. Received files are created, written and moved into place only through these
// descriptors: a link placed as a transfer's folder (or as any folder on the way, or as the file
// itself) is refused instead of being followed to wherever it points, and a link swapped in after
// a check changes nothing, since every step names its entry relative to a descriptor.
// Raises std::runtime_error with the step, the path and the system's reason.
class NoFollowFolder {
public:
    // `root` itself, created with its parents when missing. The root is the user's or ours (the
    // documents folder, the private temporary base), so a link that leads to it is taken.
    static NoFollowFolder openRoot(const QString& root);

    NoFollowFolder(NoFollowFolder&& other) noexcept;
    NoFollowFolder& operator=(NoFollowFolder&& other) noexcept;
    NoFollowFolder(const NoFollowFolder&) = delete;
    NoFollowFolder& operator=(const NoFollowFolder&) = delete;
    ~NoFollowFolder();

    // The folder `name` in this one, made with `mode` when missing; refused when it is a link or
    // not a folder.
    NoFollowFolder folder(const QString& name, mode_t mode = 0755) const;
    // The folder `name` when it is there; none when nothing is, refused when it is a link.
    std::optional<NoFollowFolder> existingFolder(const QString& name) const;
    // Opens the file `name` with `flags` (O_NOFOLLOW and O_CLOEXEC added): a link there is
    // refused. The caller owns the descriptor.
    int openFile(const QString& name, int flags, mode_t mode = 0666) const;
    // What `name` itself is (a link is not followed); none when nothing is there.
    std::optional<struct stat> entry(const QString& name) const;
    // Removes the file or link `name`; nothing when it is not there.
    void removeFile(const QString& name) const;
    // Renames `name` to `targetName` in `target`, replacing a file or link there (never what a
    // link points to). False when the two lie on different filesystems.
    bool moveTo(const QString& name, const NoFollowFolder& target, const QString& targetName) const;

    const QString& path() const { return path_; }
    QString pathOf(const QString& name) const;

private:
    NoFollowFolder(int descriptor, QString path);
    std::optional<NoFollowFolder> openFolder(const QString& name) const;

    int descriptor_ = -1;
    QString path_;
};

} // namespace tavlimo
