#pragma once

#include "app/core/utils/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

// The selection and layout of a list beside its detail: side by side when the window is wide,
// the detail as a page of its own when it is narrow, and an open detail moved between the two
// forms when the window is resized. The view (AdaptiveMasterDetail.qml) lays out what this
// state says and does the pushes and removals it asks for on the nearest navigation stack.
class AdaptiveMasterDetailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page whose list it lays out")
    Q_PROPERTY(bool wide READ wide NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY changed FINAL)
    Q_PROPERTY(QString listSelectedId READ listSelectedId NOTIFY changed FINAL)
    Q_PROPERTY(QString embeddedDetailId READ embeddedDetailId NOTIFY changed FINAL)
    Q_PROPERTY(bool detailPushed READ detailPushed NOTIFY changed FINAL)
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged FINAL)
    Q_PROPERTY(int listWidth READ listWidth CONSTANT FINAL)
public:
    // From this window width on (the whole window's, not the view's) list and detail stand
    // side by side.
    static constexpr qreal wideMinimumWidth = 732.5;
    static constexpr int listWidthPx = 320;
    static constexpr std::chrono::milliseconds pendingPushRetry{300};

    // `detailExists` tells whether the detail of an id can still be built.
    explicit AdaptiveMasterDetailState(std::function<bool(const QString&)> detailExists, QObject* parent = nullptr);
    ~AdaptiveMasterDetailState() override;

    // The clock of the after-frame steps and the push retries; none of them runs without one.
    void setClock(Clock* clock) { clock_ = clock; }

    Q_INVOKABLE static bool isWide(qreal windowWidth) { return windowWidth >= wideMinimumWidth; }

    bool wide() const { return mode_ == Mode::wide; }
    std::optional<QString> selectedId() const { return selected_; }
    QString selectedIdText() const { return selected_.value_or(QString()); }
    // The entry the list marks: only in the wide layout and while no detail page is pushed.
    QString listSelectedId() const;
    // The detail shown in the side pane (or kept hidden behind the list while a push is
    // pending); empty for none.
    QString embeddedDetailId() const;
    bool detailPushed() const { return pushedToken_ != 0; }
    bool pendingPush() const { return pending_; }
    // A dialog or modal sheet lies over the window, or the host page is not on top of its stack.
    bool covered() const { return covered_; }
    void setCovered(bool covered);
    int listWidth() const { return listWidthPx; }
    Q_INVOKABLE bool hasDetail(const QString& id) const { return detailExists_ && detailExists_(id); }

    // Every build: the window's logical width.
    Q_INVOKABLE void setWindowWidth(qreal width);
    // The list's open callback.
    Q_INVOKABLE void open(const QString& id);
    // The pushed page with this token left its stack.
    Q_INVOKABLE void detailPageLeft(int token);
    // The view found the pushed page on top after the window became wide: the side pane takes
    // the detail over and the view removes the page without a transition.
    Q_INVOKABLE void releasePushedPage(int token);
    // The owner's entries changed: an embedded detail may have gone.
    void entriesChanged() { emit changed(); }
    // The view goes: no more pushes; a page it pushed stays and is no longer followed.
    void dispose();

signals:
    void changed();
    void coveredChanged();
    // Push a page with the detail of `id` on the nearest navigation stack; report its leaving
    // with `token`.
    void pushDetailRequested(const QString& id, int token);
    // If the pushed page is the top page of its stack, call releasePushedPage and remove it.
    void removePushedPageRequested(int token);

private:
    enum class Mode { unknown, wide, narrow };

    void push(const QString& id);
    void stopPending();
    void afterFrame(std::function<void()> step);
    void tryPendingPush();

    Clock* clock_ = nullptr;
    std::function<bool(const QString&)> detailExists_;
    std::optional<QString> selected_;
    int pushedToken_ = 0;
    int nextToken_ = 0;
    Mode mode_ = Mode::unknown;
    bool pending_ = false;
    bool covered_ = false;
    bool mounted_ = true;
    std::unique_ptr<ClockTimer> retry_;
    std::unique_ptr<ClockTimer> frame_;
};

} // namespace tavlimo
