#pragma once

#include "app/core/platform/private_file_secure_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/utils/logger.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace tavlimo {

// The keyring first and, in a session that has no keyring at all, a private file. An item lives
// in one place and is read and written there: one the keyring holds is read from it even when a
// file of the same name exists, and one first stored while no keyring answered stays in its file
// after a keyring appears, so every session of this user finds the same item. A locked keyring is
// never bypassed: it may hold the item, and writing a file would put a second one beside it.
class FileFallbackSecureStore final : public SecureStore {
public:
    FileFallbackSecureStore(SecureStore& keyring, PrivateFileSecureStore& file);

    QCoro::Task<SecureReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    enum class Home { Keyring, File };
    struct Placement {
        Home home = Home::Keyring;
        // Whether a keyring answered when the place was found (the log says why a file is used).
        bool keyringAnswered = true;
    };
    struct Located {
        SecureReadResult result;
        // Where the item is, or goes when it is new; none while that cannot be known.
        std::optional<Placement> placement;
    };

    QCoro::Task<Located> locate(QString key);
    void sayItIsInItsFile(const QString& key, const Placement& placement);

    SecureStore& keyring_;
    PrivateFileSecureStore& file_;
    QHash<QString, Placement> placements_;
    QSet<QString> announced_;
    Logger logger_{QStringLiteral("FileFallbackSecureStore")};
};

} // namespace tavlimo
