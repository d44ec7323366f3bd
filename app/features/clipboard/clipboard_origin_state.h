#pragma once

#include "app/features/clipboard/clipboard_screen_state.h"

#include <QString>

namespace tavlimo {

// The page that changes the sync service's address. An address the controller's rule refuses
// never reaches the controller; the current address saved again closes the page; any other one
// is saved once the user confirmed that sync stops and this account's records for the old
// service leave this device.
class ClipboardOriginState : public ClipboardScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged FINAL)
    Q_PROPERTY(bool saving READ saving NOTIFY changed FINAL)
    Q_PROPERTY(bool invalid READ invalid NOTIFY changed FINAL)
public:
    using ClipboardScreenState::ClipboardScreenState;

    // The address field's text; the controller's origin when the page opens.
    QString input() const { return input_; }
    void setInput(const QString& text);
    bool saving() const { return saving_; }
    // The last address saved was refused; editing leaves the mark until a save passes the rule.
    bool invalid() const { return invalid_; }

    Q_INVOKABLE void save();
    // The change confirmation's answer: yes only through its action button.
    Q_INVOKABLE void answerChange(bool yes);

signals:
    void inputChanged();
    void changeConfirmationRequested();
    void closeRequested();

protected:
    void shown() override;

private:
    QCoro::Task<> change(QString origin);

    QString input_;
    QString pendingOrigin_;
    bool saving_ = false;
    bool invalid_ = false;
};

} // namespace tavlimo
