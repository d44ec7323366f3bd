/*
 * Translates D-Bus signals and Qt's application state into the signals of SessionEvents. The
 * constructor subscribes to the screen saver and to sleep, and asks logind which session this
 * process belongs to; the reply arrives later through the event loop and leads to followSession(),
 * which subscribes to that session's own signals. Each slot then passes on what it hears. No state
 * is kept, so two sources that report the same lock make screenLocked fire twice, and receivers
 * must accept repeats.
 */
#include "host/platform/desktop_session_events.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace tavlimo::host {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

DesktopSessionEvents::DesktopSessionEvents(QObject* parent)
    : SessionEvents(parent)
{
    // Only changes are heard; the state at construction is not asked for.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // GNOME answers on the first path, KDE and others on the second; any sender may send.
        for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"})
            session.connect(QString(), QString::fromLatin1(path), QStringLiteral("org.freedesktop.ScreenSaver"),
                            QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        // Slots are named as text here, so renaming one or changing its parameters still compiles,
        // but the connection then fails at run time.
        system.connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool)));
        findSession();
    }
    // The cast gives null under a plain QCoreApplication, which has no application state to
    // follow.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                emit applicationActivated();
        });
}

// Asks without blocking, so the constructor does not wait for logind.
void DesktopSessionEvents::findSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1Service, kLogin1Path, kLogin1Manager,
                                                       QStringLiteral("GetSessionByPID"));
    // The method takes an unsigned 32-bit number, while applicationPid() returns a 64-bit one;
    // without the cast the call's signature would not match.
    call << quint32(QCoreApplication::applicationPid());
    // As a child of this object the watcher goes with it, so a late reply cannot reach a destroyed
    // receiver.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // Deferred, because the watcher is still emitting its signal.
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // Outside a logind session (a container, a test bus) there is nothing to follow.
        if (reply.isValid())
            followSession(reply.value().path());
    });
}

// Matching on the session's object path keeps out the locks of other users' sessions.
void DesktopSessionEvents::followSession(const QString& path)
{
    QDBusConnection system = QDBusConnection::systemBus();
    system.connect(kLogin1Service, path, kLogin1Session, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    system.connect(kLogin1Service, path, kLogin1Session, QStringLiteral("Unlock"), this, SLOT(onSessionUnlock()));
    system.connect(kLogin1Service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"), this,
                   SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

// An active screen saver counts as a locked screen.
void DesktopSessionEvents::onScreenSaverActiveChanged(bool active) { emit screenLocked(active); }

// logind sends true before the machine sleeps and false after it wakes.
void DesktopSessionEvents::onPrepareForSleep(bool sleeping) { emit systemSleeping(sleeping); }

void DesktopSessionEvents::onSessionLock() { emit screenLocked(true); }

void DesktopSessionEvents::onSessionUnlock() { emit screenLocked(false); }

void DesktopSessionEvents::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                      const QStringList&)
{
    // The message carries only some properties, possibly of another interface. {"Active": false}
    // for the session emits sessionActive(false); a change without "Active" emits nothing.
    const auto active = changed.find(QStringLiteral("Active"));
    if (interface == kLogin1Session && active != changed.end())
        emit sessionActive(active->toBool());
}

} // namespace tavlimo::host
