#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavlimo {
class SecureStore;
} // namespace tavlimo

namespace tavlimo::clipboard {

// The keychain as clipboard sync uses it: every item under the account name "tavlimo.clipboard",
// readable by this user while the session is unlocked, never synchronised. Any failure the
// keychain reports becomes ClipboardIdentityUnavailable; its own error text is not passed on.
class PlatformClipboardSecretStorage {
public:
    static constexpr char kAccountName[] = "tavlimo.clipboard";

    explicit PlatformClipboardSecretStorage(SecureStore& keychain);
    // The desktop keyring (Secret Service) under the clipboard account name.
    static std::unique_ptr<SecureStore> platformKeychain();

    QCoro::Task<std::optional<QString>> read(QString itemName);
    QCoro::Task<> write(QString itemName, QString value);
    QCoro::Task<> remove(QString itemName);

private:
    SecureStore& keychain_;
};

// The items of one clipboard scope: a name becomes name + "." + scope.
class ScopedSecrets {
public:
    ScopedSecrets(PlatformClipboardSecretStorage& storage, QString scope);

    QString key(const QString& name) const;
    QCoro::Task<std::optional<QString>> read(QString name);
    QCoro::Task<> write(QString name, QString value);
    QCoro::Task<> remove(QString name);

private:
    PlatformClipboardSecretStorage& storage_;
    QString scope_;
};

} // namespace tavlimo::clipboard
