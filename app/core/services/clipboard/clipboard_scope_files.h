#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class ClipboardIdentity;
class PlatformClipboardSecretStorage;

// Where one scope (one account at one relay origin on this device) keeps what it has: its folder
// below the application's data folder with the store file, and its identity in the keychain.
class ClipboardScopeFiles {
public:
    static inline const QString kLegacyIdentityName = QStringLiteral("tavlimo.clipboard.identity.v1");

    ClipboardScopeFiles(PlatformClipboardSecretStorage& storage, const Clock& clock);

    // base64url of SHA-256 over clientKind "\n" accountId "\n" origin (43 characters).
    static QString scopeOf(const ClipboardCryptoService& crypto, const QString& clientKind, const QString& accountId,
                           const QString& origin);
    static QString folder(const QString& supportDirectory, const QString& scope);
    static QString databaseOf(const QString& folder) { return folder + QStringLiteral("/records.sqlite"); }

    // The scope's identity, created for a scope that has neither identity nor store file. A scope
    // left by the first version (its identity item only) is wiped first and starts anew; a store
    // file without its identity fails rather than being replaced.
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> openIdentity(const ClipboardCryptoService& crypto, QString scope,
                                                                 QString folder);
    // Empties the scope's store of received and sent content; identity and folder stay. A scope
    // without a store file has nothing to purge.
    QCoro::Task<> purge(const ClipboardCryptoService& crypto, QString scope, QString folder);
    // The device was revoked: its folder and its identity go, so it enables as a new device.
    QCoro::Task<> retire(const ClipboardCryptoService* crypto, QString scope, QString folder);

private:
    PlatformClipboardSecretStorage& storage_;
    const Clock& clock_;
};

} // namespace tavlimo::clipboard
