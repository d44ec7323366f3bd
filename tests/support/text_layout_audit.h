#pragma once

// What a reader of a window finds wrong with its texts: two texts drawn over each other, a text
// that runs outside the row (or card, or window) it stands in, a text cut with an ellipsis or
// cut short by a line limit, and a text scaled down to fit far below its size. Only what is on
// screen counts: hidden items, items scrolled out of a clipping view, and texts under a popup
// or toast compared with the popup's own. Content below the fold is audited by scrolling every
// scrolling view of the window through its length.

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSet>
#include <QStringList>

#include <functional>

namespace tavlimo::test {

class TextLayoutAudit {
public:
    // Texts whose objectName is in `mayElide` are names in lists: the design cuts them.
    explicit TextLayoutAudit(QSet<QString> mayElide) : mayElide_(std::move(mayElide)) {}

    // The faults on the window as it stands, one line each.
    QStringList faults(QQuickWindow* window) const;
    // The faults on the window as it stands and at every scroll position of each of its
    // scrolling views; `settle` runs after each move (delegates are made, the scene polished).
    // The views end where they started.
    QStringList faultsWhileScrolling(QQuickWindow* window, const std::function<void()>& settle) const;

    // The smallest part of its own size that a text scaled to fit may come down to.
    static constexpr qreal kLeastFitScale = 0.9;

private:
    struct Shown {
        QQuickItem* text;
        // Where its glyphs are drawn, in the window, before and after the clips above it.
        QRectF drawn;
        QRectF visible;
        // The popup or overlay it lies on; null on the window's own content.
        QQuickItem* layer;
    };

    QList<Shown> shownTexts(QQuickWindow* window) const;
    void collect(QQuickItem* item, QRectF clip, qreal opacity, QQuickItem* layer, QList<Shown>& found) const;
    QStringList faultsOf(const Shown& shown) const;

    QSet<QString> mayElide_;
};

} // namespace tavlimo::test
