#pragma once

#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/services/account/zk/kdf_params.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavlimo {

// What this device keeps of the account after a zero-knowledge sign-in: the clipboard keys, so
// that clipboard sync works after a restart without the password, and the current protected
// user key with its salt and cost. The user key itself is never kept.
struct ZkAccountRecord {
    QString email; // as signed in, trimmed
    ClipboardAccountKeys keys;
    QString protectedUserKey;
    QByteArray salt;
    KdfParams kdf;
    bool recoveryEnabled = false;

    // The keychain form: {"v": 1, "email", "context", "kwrap", "kauth_seed" (unpadded URL-safe
    // Base64), "protected_user_key", "salt" (padded standard Base64), "kdf", "recovery_enabled"}.
    // The text holds key material: the caller wipes it once stored.
    QByteArray toJsonText() const;
    // Nullopt for any other version, missing or mistyped field, or non-canonical Base64; key
    // lengths and KDF bounds are not checked here. Never raises.
    static std::optional<ZkAccountRecord> tryParse(const QByteArray& text);
};

} // namespace tavlimo
