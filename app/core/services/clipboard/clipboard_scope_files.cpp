/*
 * Ties a clipboard scope's folder on disk to its keychain identity and keeps the two consistent
 * while a scope is opened, emptied or given up. scopeOf hashes three parts into one string, which
 * names the folder and also ends the names of the scope's keychain items. openIdentity decides
 * between loading and creating, purge opens the store with the loaded identity's key, and retire
 * removes folder and identity. Callers pass scope and folder separately, so the two must belong
 * together.
 */
#include "app/core/services/clipboard/clipboard_scope_files.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_identity_service.h"
#include "app/core/services/clipboard/clipboard_secret_storage.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/private_paths.h"
#include "app/core/utils/secret_bytes.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace tavlimo::clipboard {

ClipboardScopeFiles::ClipboardScopeFiles(PlatformClipboardSecretStorage& storage, const Clock& clock)
    : storage_(storage)
    , clock_(clock)
{
}

QString ClipboardScopeFiles::scopeOf(const ClipboardCryptoService& crypto, const QString& clientKind,
                                     const QString& accountId, const QString& origin)
{
    // The newlines keep the parts apart: without them "ab" + "c" and "a" + "bc" would give the
    // same scope.
    return crypto.hash((clientKind + u'\n' + accountId + u'\n' + origin).toUtf8());
}

QString ClipboardScopeFiles::folder(const QString& supportDirectory, const QString& scope)
{
    return supportDirectory + QStringLiteral("/clipboard/") + scope;
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardScopeFiles::openIdentity(const ClipboardCryptoService& crypto,
                                                                                   QString scope, QString folder)
{
    ScopedSecrets secrets(storage_, scope);
    std::optional<QString> current = co_await secrets.read(QString::fromLatin1(ClipboardIdentityService::kRecordName));
    const bool hasIdentity = current.has_value();
    // Only presence counts here, so the secret text is wiped rather than kept in the coroutine
    // frame across the later awaits.
    if (current)
        wipeText(*current);
    if (!hasIdentity) {
        std::optional<QString> legacy = co_await secrets.read(kLegacyIdentityName);
        if (legacy) {
            wipeText(*legacy);
            // A first-version scope cannot be read any more: it starts over as a new device.
            QDir(folder).removeRecursively();
            PrivatePaths::ensureFolder(folder);
            // Removed after the folder: if this fails, the legacy item is still there and the next
            // open repeats the wipe.
            co_await secrets.remove(kLegacyIdentityName);
        }
    }
    ClipboardIdentityService identities(crypto, secrets);
    // Once the legacy wipe has taken the store file along, neither condition holds and create()
    // runs.
    if (hasIdentity || QFileInfo::exists(databaseOf(folder))) {
        std::unique_ptr<ClipboardIdentity> loaded = co_await identities.load();
        co_return loaded;
    }
    std::unique_ptr<ClipboardIdentity> created = co_await identities.create();
    co_return created;
}

QCoro::Task<> ClipboardScopeFiles::purge(const ClipboardCryptoService& crypto, QString scope, QString folder)
{
    const QString database = databaseOf(folder);
    if (!QFileInfo::exists(database))
        co_return;
    ClipboardIdentityService identities(crypto, ScopedSecrets(storage_, scope));
    std::unique_ptr<ClipboardIdentity> identity = co_await identities.load();
    const auto dispose = qScopeGuard([&] { identity->dispose(); });
    std::unique_ptr<ClipboardStore> store =
        ClipboardStore::open(identity->instanceId(), identity->storageKey(), database, crypto, clock_);
    // Scope guards run in reverse order, so the store closes before the identity is disposed.
    const auto close = qScopeGuard([&] { store->close(); });
    store->purgeContent();
}

QCoro::Task<> ClipboardScopeFiles::retire(const ClipboardCryptoService* crypto, QString scope, QString folder)
{
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
    // Without a crypto service only the folder goes; the keychain identity stays.
    if (!crypto)
        co_return;
    ClipboardIdentityService identities(*crypto, ScopedSecrets(storage_, scope));
    co_await identities.retire();
}

} // namespace tavlimo::clipboard
