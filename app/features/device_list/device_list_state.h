#pragma once

#include "app/core/models/message_model.h"
#include "app/core/utils/clock.h"
#include "app/features/common/adaptive_master_detail_state.h"
#include "app/features/common/screen_state.h"
#include "app/features/device_list/device_list_model.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlimo {

// The state of the device list: every device the registry knows, online or offline, in the
// order of the last load; the unread counts, which it keeps while it exists (every message
// that reaches this device meanwhile is counted for its sender); the chat beside or above the
// list; and the swipe that disconnects an online device or forgets an offline one, once
// confirmed.
class DeviceListState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlimo::DeviceListModel* devices READ devices CONSTANT FINAL)
    Q_PROPERTY(tavlimo::AdaptiveMasterDetailState* layout READ layout CONSTANT FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged FINAL)
    Q_PROPERTY(QString placeholderIcon READ placeholderIcon NOTIFY emptyChanged FINAL)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY textsOrEmptyChanged FINAL)
    Q_PROPERTY(QString placeholderHint READ placeholderHint NOTIFY textsOrEmptyChanged FINAL)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmingId READ confirmingId NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationAction READ confirmationAction NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(bool cancelIsDefault READ cancelIsDefault NOTIFY confirmationChanged FINAL)
public:
    explicit DeviceListState(QObject* parent = nullptr);
    ~DeviceListState() override;

    DeviceListModel* devices() { return &devices_; }
    AdaptiveMasterDetailState* layout() { return layout_; }
    bool loading() const { return loading_; }
    bool empty() const { return devices_.rowCount() == 0; }
    QString placeholderIcon() const;
    QString placeholderTitle() const;
    QString placeholderHint() const;

    bool confirming() const { return confirming_.has_value(); }
    QString confirmingId() const { return confirming_ ? confirming_->id() : QString(); }
    QString confirmationTitle() const;
    QString confirmationText() const;
    QString confirmationAction() const;
    bool cancelIsDefault() const { return confirming_ && confirming_->isConnected(); }

    // The page is shown; after the first frame it loads the devices and starts counting.
    Q_INVOKABLE void mount();
    // The page is gone: every subscription ends.
    Q_INVOKABLE void unmount();
    bool mounted() const { return mounted_; }

    // Pull-to-refresh and the empty state's button: subscribes to the registry again.
    Q_INVOKABLE void refresh();
    // A tap on a row.
    Q_INVOKABLE void openDevice(const QString& id);
    // A swipe (or the row's menu): asks to disconnect an online device, to forget an offline one.
    Q_INVOKABLE void requestRowAction(const QString& id);
    // The confirmation's answer: yes only through its action button.
    Q_INVOKABLE void answerConfirmation(bool yes);

signals:
    void loadingChanged();
    void emptyChanged();
    void textsOrEmptyChanged();
    void confirmationChanged();
    // A short success notice over the tab's pages.
    void noticeRequested(const QString& text);

private:
    void afterFirstFrame();
    void loadDevices();
    void subscribeToRegistry();
    void onDevice(const DeviceModel& device);
    void onMessage(const MessageModel& message);
    void disconnectDevice(const DeviceModel& device);
    void forgetDevice(const DeviceModel& device);
    void setLoading(bool loading);
    void disconnectAll();

    DeviceListModel devices_;
    AdaptiveMasterDetailState* layout_;
    bool mounted_ = false;
    bool loading_ = false;
    std::optional<DeviceModel> confirming_;
    QMetaObject::Connection deviceSubscription_;
    QMetaObject::Connection messageSubscription_;
    QMetaObject::Connection unreadSubscription_;
    QMetaObject::Connection trustSubscription_;
    std::unique_ptr<ClockTimer> firstFrame_;
    std::unique_ptr<ClockTimer> resubscribe_;
};

} // namespace tavlimo
