#pragma once

#include "app/features/clipboard/clipboard_device_list_model.h"
#include "app/features/clipboard/clipboard_screen_state.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tavlimo {

class ClockTimer;

// The clipboard tab's list of the account's synced devices. While shown it keeps the list
// fresh: once after its first frame, then every five minutes. Another device that is on can be
// removed from here once the user confirmed it; the outcome is told in an alert.
class ClipboardDeviceSectionState : public ClipboardScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlimo::ClipboardDeviceListModel* devices READ devices CONSTANT FINAL)
    Q_PROPERTY(QString countText READ countText NOTIFY changed FINAL)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed FINAL)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged FINAL)
public:
    static constexpr std::chrono::seconds kRefreshInterval { 300 };

    explicit ClipboardDeviceSectionState(QObject* parent = nullptr);
    ~ClipboardDeviceSectionState() override;

    ClipboardDeviceListModel* devices() { return &devices_; }
    QString countText() const;
    // Removing needs sync on and no operation under way.
    bool canRemove() const;
    bool confirming() const { return pendingRemoval_.has_value(); }
    QString confirmationTitle() const;

    // A device's remove button: asks whether to remove it.
    Q_INVOKABLE void requestRemove(const QString& deviceId);
    // The confirmation's answer: yes only through its action button.
    Q_INVOKABLE void answerRemove(bool yes);

signals:
    void confirmationChanged();

protected:
    void rebuild() override;
    void shown() override;
    void hidden() override;

private:
    struct Removal {
        QString deviceId;
        QString name;
    };

    void refreshDevices();
    QCoro::Task<> remove(QString deviceId);

    ClipboardDeviceListModel devices_;
    std::unique_ptr<ClockTimer> firstFrame_;
    std::unique_ptr<ClockTimer> refreshTimer_;
    std::optional<Removal> pendingRemoval_;
};

} // namespace tavlimo
