/*
 * Finds the QML engine behind a window by trying the window itself, then a QQuickView's own
 * engine, then the direct children of the content item; null means that none of them had one.
 */
#include "app/core/utils/window_engine.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

namespace tavlimo {

QQmlEngine* engineOfWindow(QQuickWindow* window)
{
    if (!window)
        return nullptr;
    if (QQmlEngine* engine = qmlEngine(window))
        return engine;
    if (auto* view = qobject_cast<QQuickView*>(window))
        return view->engine();
    const QList<QQuickItem*> items = window->contentItem() ? window->contentItem()->childItems() : QList<QQuickItem*>();
    for (QQuickItem* item : items)
        if (QQmlEngine* engine = qmlEngine(item))
            return engine;
    return nullptr;
}

} // namespace tavlimo
