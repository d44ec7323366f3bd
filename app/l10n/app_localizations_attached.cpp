/*
 * Gives each QML view the texts of its window's language and signals when they may have changed.
 * It listens both for the view moving to another window and for a locale change on the current
 * one.
 */
#include "app/l10n/app_localizations_attached.h"

#include "app/l10n/window_locale_watcher.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace tavlimo {

namespace {

QWindow* windowOf(QObject* view)
{
    for (QObject* object = view; object; object = object->parent()) {
        if (auto* window = qobject_cast<QWindow*>(object))
            return window;
        if (auto* item = qobject_cast<QQuickItem*>(object); item && item->window())
            return item->window();
    }
    return nullptr;
}

} // namespace

AppLocalizationsAttached* AppLocalizations::qmlAttachedProperties(QObject* view)
{
    // The view becomes the parent, which ties the lifetimes together and lets parent() find the
    // view later.
    return new AppLocalizationsAttached(view);
}

AppLocalizationsAttached::AppLocalizationsAttached(QObject* view)
    : QObject(view)
{
    // An item gets its window only when it is shown; the texts follow it there.
    if (auto* item = qobject_cast<QQuickItem*>(view)) {
        connect(item, &QQuickItem::windowChanged, this, [this] {
            followWindow();
            emit textsChanged();
        });
    }
    followWindow();
}

const AppLocalizations* AppLocalizationsAttached::texts() const
{
    const AppLocalizations* texts = AppLocalizations::of(parent());
    return texts ? texts : &AppLocalizations::lookup(u"en");
}

void AppLocalizationsAttached::followWindow()
{
    // The old window's watcher is dropped first, or its locale changes would keep arriving after a
    // move. With no watcher for the new window, nothing is connected.
    disconnect(localeConnection_);
    if (WindowLocaleWatcher* watcher = WindowLocaleWatcher::forWindow(windowOf(parent())))
        localeConnection_
            = connect(watcher, &WindowLocaleWatcher::localeChanged, this, &AppLocalizationsAttached::textsChanged);
}

} // namespace tavlimo
