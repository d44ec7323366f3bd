/*
 * Keeps each secret either in the keyring or in a private file and remembers per key which of the
 * two it is. locate does the searching: read runs it every time and refreshes the remembered
 * place, write runs it only for a key with no place yet, and remove forgets the place. A search
 * that ends without a placement makes write refuse.
 */
#include "app/core/platform/file_fallback_secure_store.h"

#include "app/core/utils/secret_bytes.h"

namespace tavlimo {

FileFallbackSecureStore::FileFallbackSecureStore(SecureStore& keyring, PrivateFileSecureStore& file)
    : keyring_(keyring), file_(file)
{
}

QCoro::Task<FileFallbackSecureStore::Located> FileFallbackSecureStore::locate(QString key)
{
    Located located;
    located.result = co_await keyring_.read(key);
    if (located.result.found()) {
        located.placement = Placement{Home::Keyring, true};
        co_return located;
    }
    // Only two outcomes lead on to the file: the keyring answered that it lacks the key, or there
    // is no keyring at all. Any other failure goes back without a placement.
    const bool noKeyring = located.result.status == SecureReadResult::Status::Unavailable && located.result.noKeyring;
    if (!located.result.notFound() && !noKeyring)
        co_return located;

    SecureReadResult inFile = co_await file_.read(key);
    if (inFile.notFound()) {
        // Nowhere yet: a new item goes to the keyring when there is one.
        located.placement = Placement{noKeyring ? Home::File : Home::Keyring, !noKeyring};
        located.result = std::move(inFile);
        co_return located;
    }
    // A file that cannot be read is no missing one: nothing may be made in its place.
    if (inFile.found())
        located.placement = Placement{Home::File, !noKeyring};
    located.result = std::move(inFile);
    co_return located;
}

QCoro::Task<SecureReadResult> FileFallbackSecureStore::read(QString key)
{
    Located located = co_await locate(key);
    if (located.placement) {
        // Stored for a key found nowhere as well, so a write that follows goes to the place just
        // determined without a second search.
        placements_.insert(key, *located.placement);
        if (located.result.found() && located.placement->home == Home::File)
            sayItIsInItsFile(key, *located.placement);
    }
    co_return std::move(located.result);
}

QCoro::Task<bool> FileFallbackSecureStore::write(QString key, QByteArray value)
{
    if (!placements_.contains(key)) {
        Located located = co_await locate(key);
        // Only the place matters here, so the old secret that came along with it is wiped at once.
        wipeBytes(located.result.value);
        if (!located.placement) {
            logger_.warning(QStringLiteral("钥匙环暂不可用（可能已锁定），密钥不写入文件: ") + located.result.error);
            co_return false;
        }
        placements_.insert(key, *located.placement);
    }
    // A copy, because another call may change placements_ while this one is suspended.
    const Placement placement = placements_.value(key);
    if (placement.home == Home::Keyring)
        co_return co_await keyring_.write(key, value);
    const bool written = co_await file_.write(key, value);
    if (written)
        sayItIsInItsFile(key, placement);
    co_return written;
}

QCoro::Task<bool> FileFallbackSecureStore::remove(QString key)
{
    // Must be read before the entry is dropped. A key never placed yields the default Placement
    // and so counts as kept in the keyring.
    const bool keptInFile = placements_.value(key).home == Home::File;
    placements_.remove(key);
    const bool fromKeyring = co_await keyring_.remove(key);
    const bool fromFile = co_await file_.remove(key);
    // A failed keyring removal is forgiven only for a key known to be in its file: with no
    // keyring, such a key answers true once its file is removed, while an unplaced one answers
    // false.
    co_return fromFile && (fromKeyring || keptInFile);
}

void FileFallbackSecureStore::sayItIsInItsFile(const QString& key, const Placement& placement)
{
    // Logged once per key for the life of this object; removing the key does not reset it.
    if (announced_.contains(key))
        return;
    announced_.insert(key);
    const QString why = placement.keyringAnswered
                            ? QStringLiteral("它是在没有钥匙环时创建的，留在原处以免本机身份改变")
                            : QStringLiteral("没有可用的 Secret Service 系统钥匙环");
    logger_.info(QStringLiteral("密钥保存在仅本用户可读的文件中（") + why + QStringLiteral("）: ") + file_.pathOf(key));
}

} // namespace tavlimo
