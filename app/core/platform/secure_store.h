#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

// The outcome of a keychain read. A locked or absent keyring must never look like "no record":
// callers that create fresh secrets on NotFound would otherwise replace a stored identity.
struct SecureReadResult {
    enum class Status { Found, NotFound, Unavailable };
    Status status = Status::Unavailable;
    QByteArray value;   // set when Found
    QString error;      // set when Unavailable
    // With Unavailable: no keyring could be holding the item, because no Secret Service answers
    // (no session bus, or none on it) or the one that answers has no collection to keep items
    // in. A locked keyring is not this: it may hold the item.
    bool noKeyring = false;

    bool found() const { return status == Status::Found; }
    bool notFound() const { return status == Status::NotFound; }
};

// The platform keychain: secrets readable only by this user while the session is unlocked.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<SecureReadResult> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QByteArray value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;

    static SecureStore& instance();
    static void setInstance(std::shared_ptr<SecureStore> store);
};

// The Secret Service through QtKeychain, with its plaintext fallback off.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString serviceName = QStringLiteral("Tavlimo"));

    QCoro::Task<SecureReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString serviceName_;
};

// For tests: secrets in memory, with switches that make every call fail as a locked keyring does
// (`unavailable`) or as a session without any keyring does (`noKeyring`).
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<SecureReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

    bool unavailable = false;
    bool noKeyring = false;
    std::optional<QByteArray> peek(const QString& key) const;

private:
    std::map<QString, QByteArray> values_;
};

} // namespace tavlimo
