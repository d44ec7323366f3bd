#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavlimo {
class PreferenceStore;
}

namespace tavlimo::telemetry {

class DeviceBinding;

// The telemetry device id that every request carries: a random id made once, kept in the
// preferences and bound to this computer. Found on another computer (a copied preference
// store), it is replaced there and the offline queue, which speaks for the first computer, goes.
class DeviceIdStore {
public:
    static constexpr const char* deviceIdKey = "vobrin_status_device_id";
    static constexpr const char* bindingKey = "vobrin_status_device_binding";

    DeviceIdStore(PreferenceStore& preferences, const DeviceBinding& binding,
                  std::function<QString()> generateId, QStringList keysClearedOnReset);

    // Resolved once per run; later calls give the same id. Throws PreferenceWriteError when
    // a new id or binding cannot be stored (the caller sends nothing then).
    QString getDeviceId();
    bool wasReset() const { return reset_; }

private:
    QString resolve();
    std::optional<QString> readBinding() const;
    void store(const char* key, const QString& value);

    PreferenceStore& preferences_;
    const DeviceBinding& binding_;
    std::function<QString()> generateId_;
    QStringList keysClearedOnReset_;
    std::optional<QString> resolved_;
    bool reset_ = false;
};

} // namespace tavlimo::telemetry
