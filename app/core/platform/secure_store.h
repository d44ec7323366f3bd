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
    // The backend answers "not found" when its collection is locked or missing; only a write
    // tells the two apart, so a miss is confirmed by writing and deleting a probe entry.
    QCoro::Task<bool> probeWritable();

    QString serviceName_;
};

// For tests: secrets in memory, with a switch that makes every call fail as a locked keyring does.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<SecureReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

    bool unavailable = false;
    std::optional<QByteArray> peek(const QString& key) const;

private:
    std::map<QString, QByteArray> values_;
};

} // namespace tavlimo
