#pragma once

#include "host/platform/session_events.h"

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace tavlimo::host {

// The session's signals on a Linux desktop: the screen saver's ActiveChanged on the session bus
// (org.freedesktop.ScreenSaver, which GNOME, KDE and others offer), and logind's PrepareForSleep
// and this session's Lock, Unlock and Active on the system bus; the application's activation
// comes from Qt. Buses or services that are missing are simply not heard.
class DesktopSessionEvents final : public SessionEvents {
    Q_OBJECT
public:
    explicit DesktopSessionEvents(QObject* parent = nullptr);

private slots:
    void onScreenSaverActiveChanged(bool active);
    void onPrepareForSleep(bool sleeping);
    void onSessionLock();
    void onSessionUnlock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void findSession();
    void followSession(const QString& path);
};

} // namespace tavlimo::host
