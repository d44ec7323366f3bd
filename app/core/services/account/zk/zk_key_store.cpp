/*
 * Keeps one account record in the keychain and a list of normalized addresses in the preferences.
 * A record goes through its JSON text both ways, and the byte buffer holding that text is wiped
 * after use. Keychain failures are logged and become an empty result or false, so callers need no
 * error handling for them. The address list is independent of the record: deleting the record
 * leaves it untouched.
 */
#include "app/core/services/account/zk/zk_key_store.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"

namespace tavlimo {

namespace {

// Log lines name the kind of failure only, never the keychain's message.
const QString kKeychainError = QStringLiteral("SecureStoreUnavailable");

} // namespace

ZkKeyStore::ZkKeyStore(SecureStore& keychain, PreferenceStore& preferences)
    : keychain_(keychain)
    , preferences_(preferences)
{
}

QCoro::Task<std::optional<ZkAccountRecord>> ZkKeyStore::readRecord()
{
    SecureReadResult stored = co_await keychain_.read(kRecordItem);
    if (stored.notFound())
        co_return std::nullopt;
    // An absent record is an ordinary state and stays silent; only a failed read is logged, though
    // the caller gets nullopt for both.
    if (!stored.found()) {
        logger_.warning(QStringLiteral("读取账号密钥失败: ") + kKeychainError);
        co_return std::nullopt;
    }
    std::optional<ZkAccountRecord> record = ZkAccountRecord::tryParse(stored.value);
    wipeBytes(stored.value);
    co_return record;
}

QCoro::Task<bool> ZkKeyStore::writeRecord(ZkAccountRecord record)
{
    QByteArray text = record.toJsonText();
    const bool written = co_await keychain_.write(kRecordItem, text);
    // The wipe comes before the result is looked at, so the key text is cleared whether or not the
    // write succeeded.
    wipeBytes(text);
    if (!written)
        logger_.severe(QStringLiteral("secure storage 写账号密钥失败（不降级明文）: ") + kKeychainError);
    co_return written;
}

QCoro::Task<> ZkKeyStore::deleteRecord()
{
    const bool removed = co_await keychain_.remove(kRecordItem);
    if (!removed)
        logger_.warning(QStringLiteral("删除账号密钥失败: ") + kKeychainError);
}

QCoro::Task<> ZkKeyStore::markV1(QString email)
{
    QStringList known = knownEmails();
    const QString normalized = normalizeEmail(email);
    // Checking the normalized form keeps one entry per address, whatever its case or outer spaces,
    // and spares a preference write when it is known.
    if (!known.contains(normalized)) {
        known.append(normalized);
        preferences_.setStringList(kKnownEmailsKey, known);
    }
    co_return;
}

QCoro::Task<bool> ZkKeyStore::isKnownV1(QString email)
{
    co_return knownEmails().contains(normalizeEmail(email));
}

QString ZkKeyStore::normalizeEmail(const QString& email) { return email.trimmed().toLower(); }

QStringList ZkKeyStore::knownEmails() const
{
    // A list that was never stored reads as empty, so the first mark creates it.
    return preferences_.getStringList(kKnownEmailsKey).value_or(QStringList());
}

} // namespace tavlimo
