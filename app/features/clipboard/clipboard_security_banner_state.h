#pragma once

#include "app/features/common/screen_state.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
struct ClipboardSecurityNotice;
} // namespace clipboard

// The strip above every tab while a security notice of clipboard sync waits for the user: the
// oldest unacknowledged notice, when it was seen, "got it" and, for another device that joined
// and is still enabled, removing it.
class ClipboardSecurityBannerState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed FINAL)
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
    Q_PROPERTY(QString detectedWhen READ detectedWhen NOTIFY changed FINAL)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed FINAL)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
public:
    explicit ClipboardSecurityBannerState(QObject* parent = nullptr);
    ~ClipboardSecurityBannerState() override;

    // An account is bound and a notice is not yet acknowledged.
    bool shown() const;
    QString message() const;
    QString detectedWhen() const;
    // The notice says another device joined, and the device list still holds it enabled.
    bool canRemove() const;
    // The removal's confirmation title, naming the device.
    QString removeTitle() const;
    bool busy() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();
    Q_INVOKABLE void acknowledge();
    // The removal's confirmation said yes.
    Q_INVOKABLE void remove();

signals:
    void changed();
    // One alert with a single button.
    void infoRequested(const QString& title, const QString& message);

private:
    clipboard::ClipboardController* controller() const;
    const clipboard::ClipboardSecurityNotice* notice() const;
    QString deviceName() const;
    QCoro::Task<> acknowledgeNotice(QString key);
    QCoro::Task<> revoke(QString deviceId);

    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
