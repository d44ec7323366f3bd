/*
 * Keeps each secret in a file of its own, using plain POSIX calls. The coroutines do the file work
 * directly and finish without suspending, so a call blocks its thread until the disk is done. Each
 * operation first checks that the key is a plain file name, since pathOf() joins it to the folder
 * unchecked. Reading checks the open descriptor before it takes data; writing goes through a
 * temporary file that is synced and renamed over the target.
 */
#include "app/core/platform/private_file_secure_store.h"

#include "app/core/utils/logger.h"
#include "app/core/utils/path_manager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlimo {

namespace {

// A key record is a few hundred bytes; a file far larger is not one of ours.
constexpr off_t kLargestItem = 1 << 20;

const Logger& logger()
{
    static const Logger instance(QStringLiteral("PrivateFileSecureStore"));
    return instance;
}

// Item names become file names: one plain segment, never a path or a hidden file.
bool isPlainName(const QString& key)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return plain.match(key).hasMatch();
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

SecureReadResult unavailable(const QString& error)
{
    SecureReadResult result;
    result.status = SecureReadResult::Status::Unavailable;
    result.error = error;
    return result;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    // write() may take only part: of 300 bytes it may accept 200, and the next turn then sends the
    // remaining 100 from offset 200. An empty array succeeds without a call.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Makes a finished rename survive a power cut.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// cleanPath() drops a trailing slash, so pathOf() adds the only one between folder and key.
PrivateFileSecureStore::PrivateFileSecureStore(QString folder) : folder_(QDir::cleanPath(std::move(folder))) {}

QString PrivateFileSecureStore::pathOf(const QString& key) const { return folder_ + QLatin1Char('/') + key; }

QCoro::Task<SecureReadResult> PrivateFileSecureStore::read(QString key)
{
    co_return readFile(key);
}

QCoro::Task<bool> PrivateFileSecureStore::write(QString key, QByteArray value)
{
    co_return writeFile(key, value);
}

QCoro::Task<bool> PrivateFileSecureStore::remove(QString key)
{
    if (!isPlainName(key))
        co_return false;
    // An item that is already gone counts as removed.
    co_return ::unlink(QFile::encodeName(pathOf(key)).constData()) == 0 || errno == ENOENT;
}

SecureReadResult PrivateFileSecureStore::readFile(const QString& key) const
{
    if (!isPlainName(key))
        return unavailable(QStringLiteral("not a plain item name"));
    const QByteArray path = QFile::encodeName(pathOf(key));
    // O_NOFOLLOW makes a symbolic link in the item's place fail to open, which ends as
    // Unavailable.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            SecureReadResult result;
            result.status = SecureReadResult::Status::NotFound;
            return result;
        }
        return unavailable(errnoText());
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info { };
    // Checks the open descriptor, not the path, so the file that is checked is the one that is
    // read.
    if (::fstat(fd, &info) != 0)
        return unavailable(errnoText());
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return unavailable(QStringLiteral("not a plain file of this user"));
    // Checked before the buffer is sized from st_size; a file of exactly 1048576 bytes still
    // passes.
    if (info.st_size > kLargestItem)
        return unavailable(QStringLiteral("file too large"));
    // A file someone made readable to others is taken back.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);

    SecureReadResult result;
    result.value.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < result.value.size()) {
        const ssize_t n = ::read(fd, result.value.data() + done, size_t(result.value.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unavailable(errnoText());
        // The file got shorter since fstat(); truncate() below cuts the buffer to the bytes that
        // arrived.
        if (n == 0)
            break;
        done += n;
    }
    result.value.truncate(done);
    result.status = SecureReadResult::Status::Found;
    return result;
}

bool PrivateFileSecureStore::writeFile(const QString& key, const QByteArray& value) const
{
    if (!isPlainName(key))
        return false;
    try {
        PathManager::ensurePrivateFolder(folder_);
    } catch (const std::exception& error) {
        logger().severe(QStringLiteral("无法创建私有文件夹: ") + QString::fromLocal8Bit(error.what()));
        return false;
    }
    const QByteArray target = QFile::encodeName(pathOf(key));
    // mkostemp creates the file with mode 0600 and a name no one else can have taken.
    QByteArray temporary = QFile::encodeName(folder_ + QStringLiteral("/.") + key + QStringLiteral(".XXXXXX"));
    // mkostemp() fills in the X characters in place, so temporary holds the real name afterwards.
    // Its leading dot is refused by isPlainName(), so a leftover can't be read as an item.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        logger().severe(QStringLiteral("无法创建临时文件: ") + errnoText());
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the item's name on an
    // incomplete file.
    const bool written = writeAll(fd, value) && ::fsync(fd) == 0;
    // Saved now because close() may change errno. It stays empty when close() or rename() is what
    // fails, and the log then reads errno itself.
    const QString failure = written ? QString() : errnoText();
    const bool closed = ::close(fd) == 0;
    // The short-circuit keeps rename() from running after a failed write or close, so the old item
    // stays.
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        logger().severe(QStringLiteral("写入文件失败: ") + QFile::decodeName(target) + QStringLiteral(": ")
                        + (failure.isEmpty() ? errnoText() : failure));
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(QFile::encodeName(folder_));
    return true;
}

} // namespace tavlimo
