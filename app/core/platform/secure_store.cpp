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
        const bool writable = co_await probeWritable();
        if (writable) {
            result.status = SecureReadResult::Status::NotFound;
            co_return result;
        }
        result.status = SecureReadResult::Status::Unavailable;
        result.error = QStringLiteral("keychain is locked or unavailable");
        co_return result;
    }
    default:
        result.status = SecureReadResult::Status::Unavailable;
        result.error = job->errorString();
        co_return result;
    }
}

QCoro::Task<bool> KeychainSecureStore::write(QString key, QByteArray value)
{
    auto* job = new QKeychain::WritePasswordJob(serviceName_);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(value);
    const auto error = co_await runJob(job);
    co_return error == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(serviceName_);
    job->setInsecureFallback(false);
    job->setKey(key);
    const auto error = co_await runJob(job);
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

QCoro::Task<bool> KeychainSecureStore::probeWritable()
{
    // Awaited into a local: g++ 12 can resume a dead frame after `if (!co_await f())`.
    const bool written = co_await write(kProbeKey, QByteArrayLiteral("probe"));
    if (!written)
        co_return false;
    co_await remove(kProbeKey);
    co_return true;
}

QCoro::Task<SecureReadResult> MemorySecureStore::read(QString key)
{
    SecureReadResult result;
    if (unavailable) {
        result.status = SecureReadResult::Status::Unavailable;
        result.error = QStringLiteral("keychain unavailable");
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
    if (unavailable)
        co_return false;
    values_[key] = value;
    co_return true;
}

QCoro::Task<bool> MemorySecureStore::remove(QString key)
{
    if (unavailable)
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
