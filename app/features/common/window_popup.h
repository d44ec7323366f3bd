#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

class QQuickWindow;

namespace tavlimo {

// Popups that C++ opens over the window of a view: the what's-new popup at start-up and the
// alerts of the link opener. The popup is one of the module's QML files, made by the engine that
// built the window, and lives until it is closed or the window goes.
class WindowPopup {
public:
    // The window itself, or the window of an item in one.
    static QQuickWindow* windowOf(QObject* context);
    // Opens `qmlFile` (e.g. "AlertDialog.qml") over the window with these properties; null, with a
    // warning, when the window cannot make it.
    static QPointer<QObject> open(QObject* context, const QString& qmlFile, const QVariantMap& properties);
    // Completes when the popup has closed, or at once when it is already gone, and lets it go.
    static QCoro::Task<> untilClosed(QPointer<QObject> popup);

    // An alert with one button over the window of `context`: the link opener's failure notice.
    static QCoro::Task<> alert(QObject* context, QString title, QString message, QString button);
};

} // namespace tavlimo
