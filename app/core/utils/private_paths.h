#pragma once

#include <QFileDevice>
#include <QString>

namespace tavlimo {

// What this application keeps below the user's configuration, data and cache folders is the
// user's alone: folders 0700, files 0600. Received and sent files under the documents folder,
// and the desktop's autostart entry, keep their own conventions and do not come here.
class PrivatePaths {
public:
    // For QFile::open(mode, permissions): a file created private from its first byte.
    static constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // Creates every missing folder of `path` with mode 0700 (as the XDG base directories ask of
    // a folder made on the way), and checks that `path` is a real folder owned by this user that
    // nobody else may enter, taking others' bits away when it has them. Folders above `path`
    // that exist already keep their modes. Raises std::runtime_error.
    static void ensureFolder(const QString& path);
    // Takes every access of others away from the file at `path`, when there is one: for files
    // written by a library that makes them with the default mode (QSaveFile, SQLite). Raises
    // std::runtime_error when the file is there and its mode cannot be changed.
    static void restrictFile(const QString& path);
    // `root` and every folder below it 0700, every file 0600, links left as they are: what an
    // older version made with the default modes becomes private. Raises std::runtime_error.
    static void restrictTree(const QString& root);
};

} // namespace tavlimo
