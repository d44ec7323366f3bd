#include "tests/support/text_layout_audit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>

namespace tavlimo::test {

namespace {

// Glyph edges are antialiased and positions fractional: a pixel either way is not a fault.
constexpr qreal kSlack = 1.0;
constexpr qreal kScrollStep = 24.0;

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool isLayer(const QQuickItem* item)
{
    // Popups (dialogs, sheets, menus) and the layer of toasts lie over the page on purpose.
    return item->inherits("QQuickPopupItem") || item->inherits("QQuickOverlay")
           || item->inherits("tavlimo::OverlayLayer");
}

QString textOf(const QQuickItem* text)
{
    QString shown = text->property("text").toString().simplified();
    if (shown.size() > 60)
        shown = shown.left(57) + QStringLiteral("...");
    return shown;
}

// The text and the nearest objectName at or above it, which a reader finds in the QML.
QString describe(const QQuickItem* text)
{
    QString name;
    for (const QQuickItem* item = text; item && name.isEmpty(); item = item->parentItem())
        name = item->objectName();
    return QStringLiteral("\u201C%1\u201D (%2)").arg(textOf(text), name.isEmpty() ? QStringLiteral("unnamed") : name);
}

QString describeBox(const QQuickItem* box)
{
    if (!box->objectName().isEmpty())
        return box->objectName();
    return QString::fromLatin1(box->metaObject()->className()).remove(QRegularExpression(QStringLiteral("_QML.*$")));
}

// Where a scrolling view's content lies: a list's header sits above its first row, at a
// negative origin.
QRectF scrollableArea(const QQuickItem* flickable)
{
    const auto* content = flickable->property("contentItem").value<QQuickItem*>();
    const QRectF area(flickable->property("originX").toReal(), flickable->property("originY").toReal(),
                      flickable->property("contentWidth").toReal(), flickable->property("contentHeight").toReal());
    return content ? content->mapRectToScene(area) : QRectF();
}

QString describeRect(const QRectF& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(qRound(rect.x())).arg(qRound(rect.y())).arg(qRound(rect.width())).arg(qRound(rect.height()));
}

bool hasArea(const QRectF& rect)
{
    return rect.width() > kSlack && rect.height() > kSlack;
}

bool contains(const QRectF& box, const QRectF& inner)
{
    return box.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(inner);
}

// How far a text scaled to fit came down from its own size: the width it needs at that size
// (its widest word when it may wrap) against the width it has.
qreal fitScale(const QQuickItem* text)
{
    const QFont font = text->property("font").value<QFont>();
    const QFontMetricsF metrics(font);
    const QString content = text->property("text").toString();
    qreal needed = 0;
    if (text->property("wrapMode").toInt() == 0) {
        for (const QString& line : content.split(u'\n'))
            needed = std::max(needed, metrics.horizontalAdvance(line));
    } else {
        for (const QString& word : content.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            needed = std::max(needed, metrics.horizontalAdvance(word));
    }
    const qreal room = text->width() - text->property("leftPadding").toReal() - text->property("rightPadding").toReal();
    return needed <= room || needed <= 0 ? 1.0 : room / needed;
}

} // namespace

void TextLayoutAudit::collect(QQuickItem* item, QRectF clip, qreal opacity, QQuickItem* layer, QList<Shown>& found) const
{
    if (!item->isVisible())
        return;
    opacity *= item->opacity();
    if (opacity < 0.05)
        return;
    if (isLayer(item))
        layer = item;
    if (item->clip())
        clip = clip.intersected(sceneRect(item));
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        const QRectF drawn = item->mapRectToScene(item->boundingRect());
        const QRectF visible = drawn.intersected(clip);
        if (hasArea(visible))
            found << Shown{item, drawn, visible, layer};
    }
    for (QQuickItem* child : item->childItems())
        collect(child, clip, opacity, layer, found);
}

QList<TextLayoutAudit::Shown> TextLayoutAudit::shownTexts(QQuickWindow* window) const
{
    QList<Shown> found;
    collect(window->contentItem(), QRectF(QPointF(0, 0), window->size()), 1.0, nullptr, found);
    return found;
}

QStringList TextLayoutAudit::faultsOf(const Shown& shown) const
{
    QStringList faults;
    QQuickItem* text = shown.text;
    if (text->property("truncated").toBool() && !mayElide_.contains(text->objectName()))
        faults << QStringLiteral("%1 is cut short").arg(describe(text));
    if (text->property("fontSizeMode").toInt() != 0) {
        const qreal scale = fitScale(text);
        if (scale < kLeastFitScale)
            faults << QStringLiteral("%1 is shrunk to %2 % of its size to fit").arg(describe(text)).arg(qRound(scale * 100));
    }
    // The text's own box, then every box around it up to the window, its popup, or the content
    // of the view it scrolls in: it must not overrun that content either, or nobody can scroll
    // to it.
    for (QQuickItem* box = text; box; box = box->parentItem()) {
        QQuickItem* above = box->parentItem();
        const bool scrolledContent = above && above->inherits("QQuickFlickable");
        const QRectF rect = scrolledContent ? scrollableArea(above) : sceneRect(box);
        // Boxes without a size only place their children (an anchor point, a bare Item).
        if (rect.width() > kSlack && rect.height() > kSlack && !contains(rect, shown.drawn)) {
            faults << QStringLiteral("%1 runs outside %2 (%3 in %4)")
                          .arg(describe(text), box == text ? QStringLiteral("its own box") : describeBox(box),
                               describeRect(shown.drawn), describeRect(rect));
            break;
        }
        if (!above || scrolledContent || isLayer(box))
            break;
    }
    return faults;
}

QStringList TextLayoutAudit::faults(QQuickWindow* window) const
{
    QStringList faults;
    if (!window)
        return {QStringLiteral("no window")};
    const QList<Shown> shown = shownTexts(window);
    for (const Shown& one : shown)
        faults << faultsOf(one);
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            if (shown[i].layer != shown[j].layer)
                continue;
            const QRectF both = shown[i].visible.intersected(shown[j].visible);
            if (hasArea(both))
                faults << QStringLiteral("%1 and %2 are drawn over each other").arg(describe(shown[i].text),
                                                                                    describe(shown[j].text));
        }
    }
    faults.removeDuplicates();
    return faults;
}

namespace {

void collectScrollers(QQuickItem* item, QList<QQuickItem*>& found)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickFlickable") && item->property("interactive").toBool()
        && item->property("contentHeight").toReal() > item->height() + kSlack)
        found << item;
    for (QQuickItem* child : item->childItems())
        collectScrollers(child, found);
}

} // namespace

QStringList TextLayoutAudit::faultsWhileScrolling(QQuickWindow* window, const std::function<void()>& settle) const
{
    QStringList all = faults(window);
    if (!window)
        return all;
    QList<QQuickItem*> scrollers;
    collectScrollers(window->contentItem(), scrollers);
    for (QQuickItem* scroller : scrollers) {
        const qreal start = scroller->property("contentY").toReal();
        const qreal top = scroller->property("originY").toReal();
        const qreal end = top + scroller->property("contentHeight").toReal() - scroller->height();
        // Steps shorter than two lines of small text: a text that slides over a fixed one (a
        // title above the view) overlaps it at one step at least.
        const qreal step = std::min<qreal>(kScrollStep, scroller->height() / 2);
        for (qreal y = top + step;; y += step) {
            scroller->setProperty("contentY", std::min(y, end));
            settle();
            all << faults(window);
            if (y >= end)
                break;
        }
        scroller->setProperty("contentY", start);
        settle();
    }
    all.removeDuplicates();
    return all;
}

} // namespace tavlimo::test
