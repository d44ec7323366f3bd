#pragma once

#include "app/features/common/screen_state.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
}

// What every clipboard screen shares: it holds no clipboard state of its own, follows the one
// controller while shown and rebuilds on each change, and judges an operation by the
// controller's error code afterwards. An operation that raises is reported once, with the text
// of the controller's error code rather than of what was raised.
class ClipboardScreenState : public ScreenState {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
public:
    explicit ClipboardScreenState(QObject* parent = nullptr);
    ~ClipboardScreenState() override;

    bool busy() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

signals:
    void changed();
    // One alert with a single button.
    void infoRequested(const QString& title, const QString& message);

protected:
    clipboard::ClipboardController* controller() const;
    bool mounted() const { return bool(subscription_); }
    // The controller announced a change (or the screen was just shown).
    virtual void rebuild() { emit changed(); }
    // The screen is shown now / no longer.
    virtual void shown() { }
    virtual void hidden() { }
    QCoro::Task<> clipboardAction(QCoro::Task<bool> operation);
    QCoro::Task<> clipboardAction(QCoro::Task<> operation);

private:
    void reportRaised();

    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
