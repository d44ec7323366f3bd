#pragma once

#include "app/core/models/trusted_device.h"
#include "app/features/common/screen_state.h"
#include "app/features/trusted_devices/trusted_device_list_model.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

class TrustedDeviceService;

// The state of the trusted-devices page: the store's records as the store publishes them, and
// the removal of one trust or all of them once the user confirmed it. A removal is reported done
// only when the store kept it; otherwise the user hears of the failure and sees the store's list.
class TrustedDevicesScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlimo::TrustedDeviceListModel* devices READ devices CONSTANT FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY countChanged FINAL)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationChanged FINAL)
    Q_PROPERTY(QString confirmationAction READ confirmationAction NOTIFY confirmationChanged FINAL)
public:
    explicit TrustedDevicesScreenState(QObject* parent = nullptr);
    ~TrustedDevicesScreenState() override;

    TrustedDeviceListModel* devices() { return &devices_; }
    bool empty() const { return devices_.rowCount() == 0; }

    bool confirming() const { return confirmation_.has_value(); }
    QString confirmationTitle() const;
    QString confirmationText() const;
    QString confirmationAction() const;

    // The page is shown: it lists the store's records and follows the store's changes.
    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();
    bool mounted() const { return mounted_; }

    // A card swiped away: asks whether to remove that trust.
    Q_INVOKABLE void requestRemove(const QString& deviceId);
    // The navigation bar's button: asks whether to remove every trust; nothing when there is none.
    Q_INVOKABLE void requestRemoveAll();
    // The confirmation's answer: yes only through its destructive button.
    Q_INVOKABLE void answerConfirmation(bool yes);
    // The warning line of a record that cannot prove its identity.
    Q_INVOKABLE void explainNeedsRepair();

signals:
    void countChanged();
    void confirmationChanged();
    // The swiped card goes back: the user did not confirm its removal.
    void removalCancelled(const QString& deviceId);
    // A short success notice below the top of the page.
    void noticeRequested(const QString& text);
    // An alert with one button.
    void alertRequested(const QString& title, const QString& text, const QString& button);

private:
    struct Confirmation {
        // Empty for "remove all".
        QString deviceId;
        QString deviceName;
        int count = 0;
    };

    void show(const QList<TrustedDevice>& devices);
    void reloadFromStore();
    QCoro::Task<> removeOne(QString deviceId);
    QCoro::Task<> removeAll();
    void reportFailure();
    TrustedDeviceService& store() const;

    TrustedDeviceListModel devices_;
    std::optional<Confirmation> confirmation_;
    bool mounted_ = false;
    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
