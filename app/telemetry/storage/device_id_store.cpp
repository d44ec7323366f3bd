#include "app/telemetry/storage/device_id_store.h"

#include "app/core/config/preference_write_error.h"
#include "app/core/platform/preference_store.h"
#include "app/telemetry/storage/device_binding.h"

namespace tavlimo::telemetry {

DeviceIdStore::DeviceIdStore(PreferenceStore& preferences, const DeviceBinding& binding,
                             std::function<QString()> generateId, QStringList keysClearedOnReset)
    : preferences_(preferences),
      binding_(binding),
      generateId_(std::move(generateId)),
      keysClearedOnReset_(std::move(keysClearedOnReset))
{
}

// Resolution never waits on anything (the preferences and the machine id are read at once), so
// callers that arrive together share the one result without a resolution to wait for.
QString DeviceIdStore::getDeviceId()
{
    if (!resolved_)
        resolved_ = resolve();
    return *resolved_;
}

QString DeviceIdStore::resolve()
{
    const std::optional<QString> stored = preferences_.getString(QString::fromLatin1(deviceIdKey));
    const std::optional<QString> hardwareId = readBinding();
    const std::optional<QString> digest = hardwareId ? std::optional<QString>(bindingDigest(*hardwareId)) : std::nullopt;

    if (!stored || stored->isEmpty()) {
        const QString id = generateId_();
        store(deviceIdKey, id);
        if (digest)
            store(bindingKey, *digest);
        return id;
    }
    const std::optional<QString> storedBinding = preferences_.getString(QString::fromLatin1(bindingKey));
    if (digest && storedBinding != digest) {
        if (storedBinding && !storedBinding->isEmpty()) {
            for (const QString& key : keysClearedOnReset_)
                preferences_.remove(key);
            const QString id = generateId_();
            store(deviceIdKey, id);
            store(bindingKey, *digest);
            reset_ = true;
            return id;
        }
        // An installation from before the binding existed keeps its id and gains the binding.
        store(bindingKey, *digest);
    }
    return *stored;
}

std::optional<QString> DeviceIdStore::readBinding() const
{
    try {
        return binding_.read();
    } catch (...) {
        return std::nullopt;
    }
}

void DeviceIdStore::store(const char* key, const QString& value)
{
    if (!preferences_.setString(QString::fromLatin1(key), value))
        throw PreferenceWriteError(QString::fromLatin1(key));
}

} // namespace tavlimo::telemetry
