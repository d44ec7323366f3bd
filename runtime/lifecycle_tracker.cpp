#include "runtime/lifecycle_tracker.h"

#include "runtime/standard_message_codec.h"

#include <QGuiApplication>

namespace tavlimo::runtime {

LifecycleTracker::LifecycleTracker(BinaryMessenger* hostMessenger, QWindow* window, QObject* parent)
    : QObject(parent), messenger_(hostMessenger), window_(window)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { markDetached(); });
    }
    if (window)
        connect(window, &QWindow::visibleChanged, this, [this] { update(); });
}

AppLifecycleState LifecycleTracker::derive(Qt::ApplicationState applicationState, bool windowVisible)
{
    switch (applicationState) {
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationInactive:
        return windowVisible ? AppLifecycleState::Inactive : AppLifecycleState::Hidden;
    case Qt::ApplicationActive:
        break;
    }
    return windowVisible ? AppLifecycleState::Resumed : AppLifecycleState::Hidden;
}

void LifecycleTracker::update()
{
    if (current_ == AppLifecycleState::Detached)
        return;
    const bool visible = window_ && window_->isVisible();
    announce(derive(QGuiApplication::applicationState(), visible));
}

void LifecycleTracker::markDetached()
{
    announce(AppLifecycleState::Detached);
    // The loop has stopped by now: deliver the news (and the library's first reaction) here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void LifecycleTracker::announce(AppLifecycleState state)
{
    if (current_ == state)
        return;
    current_ = state;
    emit stateChanged(state);
    if (messenger_)
        messenger_->send(QString::fromLatin1(lifecycleChannelName),
                         *StandardMessageCodec::encode(lifecycleStateText(state)));
}

} // namespace tavlimo::runtime
