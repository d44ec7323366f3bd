#pragma once

#include "app/core/platform/secure_store.h"

namespace tavlimo {

// Secrets in files of their own, for a session with no keyring: each item is the file
// <folder>/<key>, mode 0600, in a folder of mode 0700 owned by this user, as ssh keeps its keys.
// A write replaces the file whole (written to a temporary file beside it, synced, then renamed
// over it), so a crash leaves the old item or the new one, never a part. A file that exists but
// cannot be read is Unavailable, never NotFound: a caller that makes a new secret on NotFound
// must not replace one that is merely unreadable.
class PrivateFileSecureStore final : public SecureStore {
public:
    explicit PrivateFileSecureStore(QString folder);

    QCoro::Task<SecureReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

    // The file that holds `key`.
    QString pathOf(const QString& key) const;

private:
    SecureReadResult readFile(const QString& key) const;
    bool writeFile(const QString& key, const QByteArray& value) const;

    QString folder_;
};

} // namespace tavlimo
