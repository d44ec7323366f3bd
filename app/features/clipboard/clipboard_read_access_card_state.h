#pragma once

#include "app/features/clipboard/clipboard_screen_state.h"

namespace tavlimo {

// Guides the user to let this application read the system clipboard without asking each time:
// a one-time request for the system's permission prompt, and the desktop's privacy settings,
// whose path is told by hand when they do not open. One request at a time.
class ClipboardReadAccessCardState : public ClipboardScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed FINAL)
    Q_PROPERTY(bool canRequest READ canRequest NOTIFY changed FINAL)
public:
    using ClipboardScreenState::ClipboardScreenState;

    bool blocked() const;
    // The system's prompt can still be asked for.
    bool canRequest() const;

    Q_INVOKABLE void requestAccess();
    Q_INVOKABLE void openSettings();

private:
    QCoro::Task<> run(bool openSettings);

    bool running_ = false;
};

} // namespace tavlimo
