/*
 * Puts a coroutine layer over the keychain that turns its result codes into values or exceptions,
 * and a second layer that adds the scope to each item name. Text crosses the boundary as UTF-8 in
 * both directions. The keychain and the storage are held by reference, so they must outlive the
 * objects and tasks that use them.
 */
#include "app/core/services/clipboard/clipboard_secret_storage.h"

#include "app/core/platform/secure_store.h"
#include "app/core/services/clipboard/clipboard_errors.h"

namespace tavlimo::clipboard {

PlatformClipboardSecretStorage::PlatformClipboardSecretStorage(SecureStore& keychain)
    : keychain_(keychain)
{
}

std::unique_ptr<SecureStore> PlatformClipboardSecretStorage::platformKeychain()
{
    return std::make_unique<KeychainSecureStore>(QString::fromLatin1(kAccountName));
}

QCoro::Task<std::optional<QString>> PlatformClipboardSecretStorage::read(QString itemName)
{
    const SecureReadResult result = co_await keychain_.read(itemName);
    if (result.notFound())
        co_return std::nullopt;
    // Only a definite "not found" gives nullopt. A failed read has to throw, or openIdentity would
    // take an unreadable identity for a missing one.
    if (!result.found())
        throw ClipboardIdentityUnavailable();
    co_return QString::fromUtf8(result.value);
}

QCoro::Task<> PlatformClipboardSecretStorage::write(QString itemName, QString value)
{
    // Awaited into a local: g++ 12 mishandles `!co_await f()`.
    const bool written = co_await keychain_.write(itemName, value.toUtf8());
    if (!written)
        throw ClipboardIdentityUnavailable();
}

QCoro::Task<> PlatformClipboardSecretStorage::remove(QString itemName)
{
    const bool removed = co_await keychain_.remove(itemName);
    if (!removed)
        throw ClipboardIdentityUnavailable();
}

ScopedSecrets::ScopedSecrets(PlatformClipboardSecretStorage& storage, QString scope)
    : storage_(storage)
    , scope_(std::move(scope))
{
}

QString ScopedSecrets::key(const QString& name) const { return name + u'.' + scope_; }

// This is no coroutine: the finished key moves into the storage's own task, so that task does not
// depend on this object staying alive.
QCoro::Task<std::optional<QString>> ScopedSecrets::read(QString name) { return storage_.read(key(name)); }

QCoro::Task<> ScopedSecrets::write(QString name, QString value) { return storage_.write(key(name), std::move(value)); }

QCoro::Task<> ScopedSecrets::remove(QString name) { return storage_.remove(key(name)); }

} // namespace tavlimo::clipboard
