/*
 * Keeps a device's clipboard identity as one JSON record in the secret storage. create and load
 * both go through exclusively, which takes the process-wide lock, runs the matching Locked step
 * and turns any failure into ClipboardIdentityUnavailable. Both steps end in decode, so a fresh
 * identity passes the same checks as a loaded one. retire removes the record under the same lock.
 * Plaintext copies of the secrets are wiped by scope guards on success and failure alike.
 */
#include "app/core/services/clipboard/clipboard_identity_service.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/guarded_bytes.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>

#include <sodium.h>

#include <set>

namespace tavlimo::clipboard {

namespace {

// Lengths in raw bytes: 24 become 32 characters of unpadded base64url, and 32 become 43.
constexpr qsizetype kIdLength = 24;
constexpr qsizetype kKeyLength = 32;
const std::set<std::string> kRecordKeys = {"version", "device_id", "instance_id", "signing_seed", "storage_key"};

} // namespace

ClipboardIdentityService::ClipboardIdentityService(const ClipboardCryptoService& crypto, ScopedSecrets secrets)
    : crypto_(crypto)
    , secrets_(std::move(secrets))
{
}

AsyncMutex& ClipboardIdentityService::lock()
{
    // A function-local static gives all instances of the service the same mutex; a member would
    // only order the calls of one instance.
    static AsyncMutex keychainLock;
    return keychainLock;
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardIdentityService::create()
{
    return exclusively(&ClipboardIdentityService::createLocked);
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardIdentityService::load()
{
    return exclusively(&ClipboardIdentityService::loadLocked);
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardIdentityService::exclusively(Step step)
{
    // The guard lives in the coroutine frame, so the lock stays held across the awaits of the
    // step. The Locked methods rely on this and take no lock themselves.
    AsyncMutex::Guard guard = co_await lock().lock();
    // The step starts only now: tasks run as soon as they are made.
    try {
        std::unique_ptr<ClipboardIdentity> identity = co_await (this->*step)();
        co_return identity;
    } catch (...) {
        throw ClipboardIdentityUnavailable();
    }
}

QCoro::Task<> ClipboardIdentityService::retire()
{
    // Without the lock, a removal could fall between the write and the read-back in createLocked.
    AsyncMutex::Guard guard = co_await lock().lock();
    co_await secrets_.remove(QString::fromLatin1(kRecordName));
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardIdentityService::createLocked()
{
    const QString name = QString::fromLatin1(kRecordName);
    const std::optional<QString> existing = co_await secrets_.read(name);
    // Tests presence, not content: an empty or damaged record also blocks creation until retire
    // removes it.
    if (existing)
        throw ClipboardIdentityUnavailable();

    GuardedBytes seed(kKeyLength);
    seed.write([](unsigned char* bytes) { randombytes_buf(bytes, kKeyLength); });
    // Encoding needs a plain copy of the guarded seed; the guard below wipes it.
    QByteArray plainSeed = seed.read([](const unsigned char* bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes), kKeyLength);
    });
    QByteArray storageKey = crypto_.random(kKeyLength);
    Json record = Json::object();
    record["version"] = "2";
    record["device_id"] = protocol::b64(crypto_.random(kIdLength)).toStdString();
    record["instance_id"] = protocol::b64(crypto_.random(kIdLength)).toStdString();
    record["signing_seed"] = protocol::b64(plainSeed).toStdString();
    record["storage_key"] = protocol::b64(storageKey).toStdString();
    QString text = json::dump(record);
    // Set up before the first await that follows, so a failing write or read-back also wipes all
    // four copies. On success it runs after decode has built the identity from text.
    const auto wipe = qScopeGuard([&] {
        wipeBytes(plainSeed);
        wipeBytes(storageKey);
        protocol::wipeStrings(record);
        wipeText(text);
    });

    co_await secrets_.write(name, text);
    // The identity is handed out only if the storage returns exactly what was written; otherwise
    // the device could use keys it cannot load again. The comparison comes before the wipe because
    // it needs the text.
    std::optional<QString> readBack = co_await secrets_.read(name);
    const bool stored = readBack == text;
    if (readBack)
        wipeText(*readBack);
    if (!stored)
        throw ClipboardIdentityUnavailable();
    co_return decode(text);
}

QCoro::Task<std::unique_ptr<ClipboardIdentity>> ClipboardIdentityService::loadLocked()
{
    std::optional<QString> text = co_await secrets_.read(QString::fromLatin1(kRecordName));
    if (!text)
        throw ClipboardIdentityUnavailable();
    const auto wipe = qScopeGuard([&] { wipeText(*text); });
    co_return decode(*text);
}

std::unique_ptr<ClipboardIdentity> ClipboardIdentityService::decode(const QString& text) const
{
    std::optional<Json> record = json::parse(text);
    const auto wipeRecord = qScopeGuard([&] {
        if (record)
            protocol::wipeStrings(*record);
    });
    // Equal size plus the loop below means exactly the five known members: four of them and a
    // stranger pass the size test but fail the loop. The at() calls further down therefore find
    // their members.
    if (!record || !record->is_object() || record->size() != kRecordKeys.size())
        throw ClipboardIdentityUnavailable();
    for (const auto& member : record->items())
        if (kRecordKeys.count(member.key()) != 1)
            throw ClipboardIdentityUnavailable();
    if (!protocol::equalsText(record->at("version"), "2"))
        throw ClipboardIdentityUnavailable();

    // Canonical unpadded base64url of the exact length: padding, "+", "/", blanks and stray
    // trailing bits are all refused.
    protocol::bin(record->at("device_id"), kIdLength);
    // The result is unused, as the id is kept in text form; the call only enforces the format. Its
    // errors are converted in exclusively.
    protocol::bin(record->at("instance_id"), kIdLength);
    QByteArray seed = protocol::bin(record->at("signing_seed"), kKeyLength);
    const auto wipeSeed = qScopeGuard([&] { wipeBytes(seed); });
    std::unique_ptr<SigningKeyPair> keys = SigningKeyPair::fromSeed(seed);
    // Not wiped here: the key is moved into the identity, which zeroes it in dispose.
    QByteArray storageKey = protocol::bin(record->at("storage_key"), kKeyLength);
    return std::make_unique<ClipboardIdentity>(protocol::str(record->at("device_id")),
                                               protocol::str(record->at("instance_id")), std::move(keys),
                                               std::move(storageKey));
}

} // namespace tavlimo::clipboard
