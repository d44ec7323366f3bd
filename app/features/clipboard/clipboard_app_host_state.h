#pragma once

#include "app/features/common/screen_state.h"

#include <QMetaObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
struct ClipboardSecurityNotice;
} // namespace clipboard

// The clipboard entries at the top of the status-bar menu: a status line, the item that opens
// the clipboard and the one that pauses or resumes it (checked while sync is on).
struct ClipboardTrayLabels {
    QString statusLabel;
    QString openLabel;
    QString pauseLabel;
    bool enabled = false;

    static ClipboardTrayLabels of(const AppLocalizations& texts, const clipboard::ClipboardController& controller);
    // What decides whether the menu needs new labels; the check mark follows them.
    QString key() const;
    QVariantMap arguments() const;
};

// The part of clipboard sync that is there whatever tab is shown: it keeps the status-bar
// menu's clipboard entries labelled, carries out what the user picks there, and announces each
// newly seen security notice as a desktop notification.
class ClipboardAppHostState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ClipboardAppHostState(QObject* parent = nullptr);
    ~ClipboardAppHostState() override;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

    // One map of the host's clipboard event stream; only actions concern the app host.
    void handleHostEvent(const QVariantMap& event);

signals:
    // The clipboard tab should come up.
    void openRequested();

private:
    clipboard::ClipboardController* controller() const;
    void updateTray();
    void announce(const clipboard::ClipboardSecurityNotice& notice);

    // Sent before the call is made, so a refused call is not repeated until a label changes.
    QString lastTrayKey_;
    std::vector<QMetaObject::Connection> subscriptions_;
};

} // namespace tavlimo
