/*
 * Creates popups from QML files over the window of a given object and lets coroutines wait for
 * them to close. open() builds the popup and returns a guarded pointer, untilClosed() suspends on
 * a CloseWatch and then deletes the popup, and alert() chains the two. Since the window can go at
 * any moment, the popup is held through a QPointer that is checked again after the wait.
 */
#include "app/features/common/window_popup.h"

#include "app/core/utils/logger.h"
#include "app/core/utils/window_engine.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <QCoroSignal>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("WindowPopup"));
    return instance;
}

// Emits once when the popup closes or is destroyed, whichever comes first.
class CloseWatch : public QObject {
    Q_OBJECT
public:
    explicit CloseWatch(QObject* popup)
    {
        // The popup's class exists only in QML, so closed() is connected by its string name; the
        // popup must declare that signal without arguments.
        connect(popup, SIGNAL(closed()), this, SLOT(finish()));
        connect(popup, &QObject::destroyed, this, &CloseWatch::finish);
    }
    bool done = false;

signals:
    void finished();

private slots:
    void finish()
    {
        // A popup can close and later be destroyed while still watched, so the second signal is
        // ignored.
        if (done)
            return;
        done = true;
        emit finished();
    }
};

} // namespace

QQuickWindow* WindowPopup::windowOf(QObject* context)
{
    if (auto* window = qobject_cast<QQuickWindow*>(context))
        return window;
    if (auto* item = qobject_cast<QQuickItem*>(context))
        return item->window();
    return nullptr;
}

QPointer<QObject> WindowPopup::open(QObject* context, const QString& qmlFile, const QVariantMap& properties)
{
    QQuickWindow* window = windowOf(context);
    QQmlEngine* engine = engineOfWindow(window);
    if (!window || !engine || !window->contentItem()) {
        logger().warning(QStringLiteral("没有可用的界面上下文，无法显示: ") + qmlFile);
        return nullptr;
    }
    QVariantMap initial = properties;
    // The visual parent is given at creation so that the popup belongs to this window when it
    // opens. It replaces any "parent" entry the caller passed.
    initial.insert(QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem()));
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/") + qmlFile));
    QObject* popup = component.createWithInitialProperties(initial);
    if (!popup) {
        logger().warning(qmlFile + QStringLiteral(" 加载失败: ") + component.errorString());
        return nullptr;
    }
    // The QObject parent ties the popup's lifetime to the window's content item, apart from the
    // visual parent above.
    popup->setParent(window->contentItem());
    QMetaObject::invokeMethod(popup, "open");
    return popup;
}

QCoro::Task<> WindowPopup::untilClosed(QPointer<QObject> popup)
{
    if (!popup)
        co_return;
    CloseWatch watch(popup);
    co_await qCoro(&watch, &CloseWatch::finished);
    // If destruction ended the wait, the QPointer is already null and there is nothing left to
    // delete.
    if (popup)
        popup->deleteLater();
}

QCoro::Task<> WindowPopup::alert(QObject* context, QString title, QString message, QString button)
{
    // Built first: g++ 12 cannot compile a co_await whose operands hold a braced list.
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), title);
    properties.insert(QStringLiteral("text"), message);
    properties.insert(QStringLiteral("actions"), QStringList{button});
    properties.insert(QStringLiteral("boldIndex"), 0);
    QPointer<QObject> popup = open(context, QStringLiteral("AlertDialog.qml"), properties);
    // When open() failed, the pointer is null and the alert completes at once without having been
    // shown.
    co_await untilClosed(popup);
}

} // namespace tavlimo

#include "window_popup.moc"
