/*
 * Turns a change of the locale property on a window into a signal, through an event filter that
 * lives as a child of that window.
 */
#include "app/l10n/window_locale_watcher.h"

#include "app/l10n/app_localizations.h"

#include <QDynamicPropertyChangeEvent>
#include <QWindow>

namespace tavlimo {

WindowLocaleWatcher* WindowLocaleWatcher::forWindow(QWindow* window)
{
    if (!window)
        return nullptr;
    // A child window is a QObject child too, so a deep search could return its watcher instead of
    // this window's.
    if (auto* watcher = window->findChild<WindowLocaleWatcher*>(QString(), Qt::FindDirectChildrenOnly))
        return watcher;
    return new WindowLocaleWatcher(window);
}

WindowLocaleWatcher::WindowLocaleWatcher(QWindow* window)
    : QObject(window)
{
    window->installEventFilter(this);
}

bool WindowLocaleWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == AppLocalizations::localeProperty)
        emit localeChanged();
    return QObject::eventFilter(watched, event);
}

} // namespace tavlimo
