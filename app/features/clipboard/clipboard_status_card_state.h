#pragma once

#include "app/features/clipboard/clipboard_screen_state.h"

#include <QString>

namespace tavlimo {

// The clipboard screens' status card: what the controller is doing in the kit's words, the
// text of its error code while sync is on, and whether the state is a security alarm.
class ClipboardStatusCardState : public ClipboardScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed FINAL)
    Q_PROPERTY(bool alarm READ alarm NOTIFY changed FINAL)
public:
    using ClipboardScreenState::ClipboardScreenState;

    QString statusText() const;
    // Empty unless sync is on and an error code is set.
    QString errorText() const;
    // A security error or this device removed: the red shield instead of the clipboard.
    bool alarm() const;
};

} // namespace tavlimo
