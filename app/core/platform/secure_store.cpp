#include "app/core/platform/secure_store.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace tavlimo {

namespace {
std::shared_ptr<SecureStore>& installed()
{
    static std::shared_ptr<SecureStore> store;
    return store;
}

template <typename JobType>
QCoro::Task<QKeychain::Error> runJob(JobType* job)
{
    job->setAutoDelete(false);
    std::unique_ptr<JobType> owner(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

const QString kProbeKey = QStringLiteral("tavlimo.keychain-probe");

QCoro::Task<QKeychain::Error> writeEntry(QString serviceName, QString key, QByteArray value)
{
    auto* job = new QKeychain::WritePasswordJob(serviceName);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(value);
    co_return co_await runJob(job);
}

QCoro::Task<QKeychain::Error> removeEntry(QString serviceName, QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(serviceName);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_return co_await runJob(job);
}

// The backend answers "not found" when its collection is locked or missing; only a write tells
// the two apart, so a miss is confirmed by writing and deleting a probe entry.
QCoro::Task<QKeychain::Error> probeWritable(QString serviceName)
{
    const QKeychain::Error written = co_await writeEntry(serviceName, kProbeKey, QByteArrayLiteral("probe"));
    if (written == QKeychain::NoError)
        co_await removeEntry(serviceName, kProbeKey);
    co_return written;
}

// Whether a failure says there is no keyring at all. Without a session bus, or with none
// offering the Secret Service, every call fails with OtherError; a Secret Service without a
// collection refuses writes with OtherError too. A locked collection answers AccessDenied, and
// a refused unlock prompt AccessDeniedByUser: such a keyring may hold the item.
bool meansNoKeyring(QKeychain::Error error)
{
    return error == QKeychain::OtherError || error == QKeychain::NoBackendAvailable
           || error == QKeychain::NotImplemented;
}

SecureReadResult unavailable(QKeychain::Error error, QString text)
{
    SecureReadResult result;
    result.status = SecureReadResult::Status::Unavailable;
    result.error = std::move(text);
    result.noKeyring = meansNoKeyring(error);
    return result;
}

} // namespace

SecureStore& SecureStore::instance()
{
    auto& store = installed();
    if (!store)
        store = std::make_shared<KeychainSecureStore>();
    return *store;
}

void SecureStore::setInstance(std::shared_ptr<SecureStore> store) { installed() = std::move(store); }

KeychainSecureStore::KeychainSecureStore(QString serviceName) : serviceName_(std::move(serviceName)) {}

QCoro::Task<SecureReadResult> KeychainSecureStore::read(QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(serviceName_);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);

    SecureReadResult result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecureReadResult::Status::Found;
        result.value = job->binaryData();
        co_return result;
    case QKeychain::EntryNotFound: {
        // Awaited into a local: g++ 12 can resume a dead frame after `if (co_await f())`.
        const QKeychain::Error probe = co_await probeWritable(serviceName_);
        if (probe == QKeychain::NoError) {
            result.status = SecureReadResult::Status::NotFound;
            co_return result;
        }
        co_return unavailable(probe, QStringLiteral("keychain is locked or unavailable"));
    }
    default:
        co_return unavailable(job->error(), job->errorString());
    }
}

QCoro::Task<bool> KeychainSecureStore::write(QString key, QByteArray value)
{
    const QKeychain::Error error = co_await writeEntry(serviceName_, std::move(key), std::move(value));
    co_return error == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecureStore::remove(QString key)
{
    const QKeychain::Error error = co_await removeEntry(serviceName_, std::move(key));
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

QCoro::Task<SecureReadResult> MemorySecureStore::read(QString key)
{
    SecureReadResult result;
    if (unavailable || noKeyring) {
        result.status = SecureReadResult::Status::Unavailable;
        result.error = noKeyring ? QStringLiteral("no keyring") : QStringLiteral("keychain unavailable");
        result.noKeyring = noKeyring;
        co_return result;
    }
    const auto it = values_.find(key);
    if (it == values_.end()) {
        result.status = SecureReadResult::Status::NotFound;
        co_return result;
    }
    result.status = SecureReadResult::Status::Found;
    result.value = it->second;
    co_return result;
}

QCoro::Task<bool> MemorySecureStore::write(QString key, QByteArray value)
{
    if (unavailable || noKeyring)
        co_return false;
    values_[key] = value;
    co_return true;
}

QCoro::Task<bool> MemorySecureStore::remove(QString key)
{
    if (unavailable || noKeyring)
        co_return false;
    values_.erase(key);
    co_return true;
}

std::optional<QByteArray> MemorySecureStore::peek(const QString& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

} // namespace tavlimo
