#pragma once

#include "app/core/services/account/zk/zk_account_record.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

class PreferenceStore;
class SecureStore;

// The zero-knowledge account record in the keychain, and the list of addresses whose accounts
// this device has seen in the zero-knowledge form (which refuses a later downgrade to the
// password-sending path). Keychain failures never leave it: reads give none, writes false.
class ZkKeyStore {
public:
    static inline const QString kRecordItem = QStringLiteral("account_zk_v1_record");
    static inline const QString kKnownEmailsKey = QStringLiteral("account_zk_v1_emails");

    ZkKeyStore(SecureStore& keychain, PreferenceStore& preferences);

    QCoro::Task<std::optional<ZkAccountRecord>> readRecord();
    // Never falls back to plain storage when the keychain refuses.
    QCoro::Task<bool> writeRecord(ZkAccountRecord record);
    QCoro::Task<> deleteRecord();

    // The list only grows; it outlives sign-out.
    QCoro::Task<> markV1(QString email);
    QCoro::Task<bool> isKnownV1(QString email);

    // Trimmed, then lower-cased.
    static QString normalizeEmail(const QString& email);

private:
    QStringList knownEmails() const;

    SecureStore& keychain_;
    PreferenceStore& preferences_;
    Logger logger_ {QStringLiteral("ZkKeyStore")};
};

} // namespace tavlimo
