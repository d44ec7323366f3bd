/*
 * Shows short-lived toasts above a window's content. The Toasts calls find the layer in the
 * context item's window; the layer then creates the toast from a QML component, positions it, and
 * hands it to keep(), which records it with a timer. When the timer fires, remove() drops the
 * record and deletes the item. Toasts are independent entries in one list, so a new one neither
 * replaces nor moves those already showing.
 */
#include "app/features/common/overlay_layer.h"

#include "app/core/utils/clock.h"
#include "app/features/common/screen_services.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <deque>

namespace tavlimo {

OverlayLayer::OverlayLayer(QQuickItem* parent) : QQuickItem(parent)
{
    setZ(1000);
}

OverlayLayer::~OverlayLayer() = default;

void OverlayLayer::setServices(ScreenServices* services)
{
    if (services_ == services)
        return;
    services_ = services;
    emit servicesChanged();
}

QList<QQuickItem*> OverlayLayer::toasts() const
{
    QList<QQuickItem*> items;
    // An item destroyed elsewhere leaves a null QPointer and is skipped, so this list can be
    // shorter than toastCount.
    for (const Toast& toast : toasts_)
        if (toast.item)
            items << toast.item;
    return items;
}

OverlayLayer* OverlayLayer::of(QQuickItem* context)
{
    if (!context || !context->window())
        return nullptr;
    // The search is breadth-first from the window's content item, so the layer closest to the root
    // is found before the deep page trees are walked.
    std::deque<QQuickItem*> queue{context->window()->contentItem()};
    while (!queue.empty()) {
        QQuickItem* item = queue.front();
        queue.pop_front();
        if (auto* layer = qobject_cast<OverlayLayer*>(item))
            return layer;
        for (QQuickItem* child : item->childItems())
            queue.push_back(child);
    }
    return nullptr;
}

void OverlayLayer::showCheckToast(QQuickItem* context, const QString& text)
{
    QQuickItem* toast = create(QStringLiteral("CheckToast.qml"), text);
    if (!toast)
        return;
    const std::optional<QRectF> list = areaOf(context, "QQuickFlickable");
    const QRectF area = list.value_or(QRectF(0, 0, width(), height()));
    // The gap is measured to the toast's bottom edge: a list ending at 700 and a toast 40 high
    // give 700 - 16 - 40 = 644. With no list in an 800 high layer, the toast is centred at 400 -
    // 20 = 380.
    const qreal y = list ? area.bottom() - listBottomGap - toast->height() : area.center().y() - toast->height() / 2;
    toast->setPosition(QPointF(area.center().x() - toast->width() / 2, y));
    keep(toast, checkToastLifetime);
}

void OverlayLayer::showNotice(QQuickItem* context, const QString& text)
{
    QQuickItem* toast = create(QStringLiteral("NoticeToast.qml"), text);
    if (!toast)
        return;
    const QRectF area = areaOf(context, "QQuickStackView").value_or(QRectF(0, 0, width(), height()));
    toast->setPosition(QPointF(area.center().x() - toast->width() / 2, area.top() + noticeTopGap));
    keep(toast, noticeLifetime);
}

void OverlayLayer::showBottomNotice(const QString& text)
{
    QQuickItem* toast = create(QStringLiteral("BottomNoticeToast.qml"), text);
    if (!toast)
        return;
    toast->setPosition(QPointF((width() - toast->width()) / 2, height() - bottomNoticeGap - toast->height()));
    keep(toast, noticeLifetime);
}

QQuickItem* OverlayLayer::create(const QString& component, const QString& text)
{
    QQmlEngine* engine = qmlEngine(this);
    if (!engine)
        return nullptr;
    QQmlComponent factory(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/") + component));
    auto* toast = qobject_cast<QQuickItem*>(factory.createWithInitialProperties({{QStringLiteral("text"), text}}));
    if (!toast) {
        qWarning("OverlayLayer: %s", qPrintable(factory.errorString()));
        return nullptr;
    }
    // Without this the QML engine could garbage-collect the toast while it is showing; from here
    // the parent set below and remove() decide its lifetime.
    QQmlEngine::setObjectOwnership(toast, QQmlEngine::CppOwnership);
    toast->setParentItem(this);
    toast->setParent(this);
    // The callers compute positions from width() and height(), so the toast takes its implicit
    // size before it is returned.
    toast->setSize(QSizeF(toast->implicitWidth(), toast->implicitHeight()));
    return toast;
}

std::optional<QRectF> OverlayLayer::areaOf(QQuickItem* context, const char* className) const
{
    for (QQuickItem* item = context; item; item = item->parentItem()) {
        // inherits() also matches subclasses, so a ListView counts as a QQuickFlickable. An
        // ancestor not yet laid out has no size and is passed over in favour of one further up.
        if (item->inherits(className) && item->width() > 0 && item->height() > 0)
            return item->mapRectToItem(this, QRectF(0, 0, item->width(), item->height()));
    }
    return std::nullopt;
}

void OverlayLayer::keep(QQuickItem* toast, std::chrono::milliseconds lifetime)
{
    Clock& clock = services_ ? services_->clock() : Clock::system();
    // The callback uses the raw pointer only to look up the entry; remove() reaches the item
    // through the entry's QPointer.
    toasts_.push_back({toast, clock.schedule(lifetime, [this, toast] { remove(toast); })});
    emit toastsChanged();
}

void OverlayLayer::remove(QQuickItem* toast)
{
    auto found = std::find_if(toasts_.begin(), toasts_.end(), [&](const Toast& entry) { return entry.item == toast; });
    if (found == toasts_.end())
        return;
    // Moving the entry out first keeps its timer alive until this function returns, while the list
    // is already up to date when toastsChanged is emitted.
    Toast entry = std::move(*found);
    toasts_.erase(found);
    if (entry.item) {
        // deleteLater() waits for the event loop, so the toast is hidden at once.
        entry.item->setVisible(false);
        entry.item->deleteLater();
    }
    emit toastsChanged();
    // The entry's timer is the one firing now; both clocks let a timer go inside its callback.
}

void Toasts::clipboardToast(QQuickItem* context, const QString& text)
{
    if (OverlayLayer* layer = OverlayLayer::of(context))
        layer->showCheckToast(context, text);
}

void Toasts::notice(QQuickItem* context, const QString& text)
{
    if (OverlayLayer* layer = OverlayLayer::of(context))
        layer->showNotice(context, text);
}

void Toasts::bottomNotice(QQuickItem* context, const QString& text)
{
    if (OverlayLayer* layer = OverlayLayer::of(context))
        layer->showBottomNotice(text);
}

} // namespace tavlimo
