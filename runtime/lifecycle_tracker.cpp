/*
 * Turns Qt signals into lifecycle announcements. Each connected application or window signal leads
 * to update(), which derives a target from the present inputs; moveTo() walks there rung by rung,
 * and announce() records, emits and sends each step. Quitting bypasses the walk through
 * markDetached(), after which update() does nothing.
 */
#include "runtime/lifecycle_tracker.h"

#include "runtime/standard_message_codec.h"

#include <QGuiApplication>

#include <iterator>

namespace tavlimo::runtime {

namespace {

// The states a change walks through, from the foreground to the background.
constexpr AppLifecycleState kLadder[] = {AppLifecycleState::Resumed, AppLifecycleState::Inactive,
                                         AppLifecycleState::Hidden, AppLifecycleState::Paused};

// Gives the index in kLadder, or nullopt for a state outside it such as Detached.
std::optional<int> rungOf(AppLifecycleState state)
{
    for (int rung = 0; rung < int(std::size(kLadder)); ++rung)
        if (kLadder[rung] == state)
            return rung;
    return std::nullopt;
}

} // namespace

LifecycleTracker::LifecycleTracker(BinaryMessenger* hostMessenger, QWindow* window, QObject* parent)
    : QObject(parent), messenger_(hostMessenger), window_(window)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { markDetached(); });
    }
    if (window) {
        connect(window, &QWindow::visibleChanged, this, [this] { update(); });
        connect(window, &QWindow::windowStateChanged, this, [this] { update(); });
    }
}

AppLifecycleState LifecycleTracker::derive(Qt::ApplicationState applicationState, bool windowOnScreen)
{
    // Visibility outranks the application state: a minimised window gives Paused even while the
    // application is active. Hidden is never returned from here; it appears just as a step in
    // moveTo().
    if (!windowOnScreen)
        return AppLifecycleState::Paused;
    switch (applicationState) {
    case Qt::ApplicationSuspended:
    case Qt::ApplicationHidden:
        return AppLifecycleState::Paused;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationActive:
        break;
    }
    return AppLifecycleState::Resumed;
}

void LifecycleTracker::update()
{
    // Detached is final, so late window signals during shutdown cannot bring the application back
    // to another state.
    if (current_ == AppLifecycleState::Detached)
        return;
    // A window that was destroyed or never given counts as off screen.
    const bool onScreen = window_ && window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized);
    moveTo(derive(QGuiApplication::applicationState(), onScreen));
}

void LifecycleTracker::markDetached()
{
    announce(AppLifecycleState::Detached);
    // The loop has stopped by now: deliver the news (and the library's first reaction) here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void LifecycleTracker::moveTo(AppLifecycleState state)
{
    const auto from = current_ ? rungOf(*current_) : std::nullopt;
    const auto to = rungOf(state);
    // Announces the rungs strictly between the two states; the target follows below. From Resumed
    // (0) to Paused (3) this sends Inactive and Hidden, then Paused. Without a previous state
    // there is no walk, and the first state is announced alone.
    if (from && to && *from != *to) {
        const int step = *from < *to ? 1 : -1;
        for (int rung = *from + step; rung != *to; rung += step)
            announce(kLadder[rung]);
    }
    announce(state);
}

void LifecycleTracker::announce(AppLifecycleState state)
{
    if (current_ == state)
        return;
    // Stored before the signal is emitted, so a slot that reads current() sees the new state and a
    // repeated announcement of it stops at the check above.
    current_ = state;
    emit stateChanged(state);
    if (messenger_)
        messenger_->send(QString::fromLatin1(lifecycleChannelName),
                         *StandardMessageCodec::encode(lifecycleStateText(state)));
}

} // namespace tavlimo::runtime
