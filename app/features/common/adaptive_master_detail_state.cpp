/*
 * Tracks the selected entry and whether its detail sits in the side pane or on a pushed page,
 * asking the view by signal for pushes and removals. setWindowWidth() switches the mode and leaves
 * moving an open detail to an after-frame step, while open() selects or pushes at once. The view
 * answers through detailPageLeft() or releasePushedPage() with the token of the page.
 */
#include "app/features/common/adaptive_master_detail_state.h"

namespace tavlimo {

AdaptiveMasterDetailState::AdaptiveMasterDetailState(std::function<bool(const QString&)> detailExists, QObject* parent)
    : QObject(parent), detailExists_(std::move(detailExists))
{
}

AdaptiveMasterDetailState::~AdaptiveMasterDetailState() = default;

QString AdaptiveMasterDetailState::listSelectedId() const
{
    return wide() && !detailPushed() ? selectedIdText() : QString();
}

QString AdaptiveMasterDetailState::embeddedDetailId() const
{
    if (!selected_ || detailPushed() || !(wide() || pending_) || !hasDetail(*selected_))
        return {};
    return *selected_;
}

void AdaptiveMasterDetailState::setCovered(bool covered)
{
    if (covered_ == covered)
        return;
    covered_ = covered;
    emit coveredChanged();
}

void AdaptiveMasterDetailState::setWindowWidth(qreal width)
{
    const Mode mode = isWide(width) ? Mode::wide : Mode::narrow;
    const Mode old = mode_;
    mode_ = mode;
    if (old == mode)
        return;
    emit changed();
    // The first width only fixes the layout; there is no earlier form to move a detail from.
    if (old == Mode::unknown)
        return;
    if (mode == Mode::wide) {
        stopPending();
        afterFrame([this] {
            // Asked again because the mode or the page may have changed before the step runs.
            if (wide() && detailPushed())
                emit removePushedPageRequested(pushedToken_);
        });
        return;
    }
    if (selected_ && !detailPushed()) {
        // Keeps embeddedDetailId() filled in the narrow layout until the push happens.
        pending_ = true;
        emit changed();
        afterFrame([this] { tryPendingPush(); });
    }
}

void AdaptiveMasterDetailState::open(const QString& id)
{
    if (!mounted_)
        return;
    if (wide()) {
        selected_ = id;
        emit changed();
        return;
    }
    // A second open while a page is pushed is dropped, so it cannot stack another page on top.
    if (detailPushed())
        return;
    stopPending();
    selected_ = id;
    emit changed();
    push(id);
}

void AdaptiveMasterDetailState::detailPageLeft(int token)
{
    // After releasePushedPage() the token is already 0, so the removed page's leaving is ignored
    // and the selection stays for the side pane.
    if (!mounted_ || token == 0 || token != pushedToken_)
        return;
    pushedToken_ = 0;
    selected_.reset();
    emit changed();
}

void AdaptiveMasterDetailState::releasePushedPage(int token)
{
    if (!mounted_ || token == 0 || token != pushedToken_ || !wide())
        return;
    pushedToken_ = 0;
    emit changed();
}

void AdaptiveMasterDetailState::dispose()
{
    mounted_ = false;
    pending_ = false;
    retry_.reset();
    frame_.reset();
    pushedToken_ = 0;
}

void AdaptiveMasterDetailState::push(const QString& id)
{
    // Counting starts at 1, leaving 0 to mean that no page is pushed.
    pushedToken_ = ++nextToken_;
    emit changed();
    emit pushDetailRequested(id, pushedToken_);
}

void AdaptiveMasterDetailState::stopPending()
{
    retry_.reset();
    if (!pending_)
        return;
    pending_ = false;
    emit changed();
}

void AdaptiveMasterDetailState::afterFrame(std::function<void()> step)
{
    if (!clock_)
        return;
    frame_ = clock_->schedule(std::chrono::milliseconds(0), [this, step = std::move(step)] {
        if (mounted_)
            step();
    });
}

void AdaptiveMasterDetailState::tryPendingPush()
{
    retry_.reset();
    if (!mounted_ || !pending_)
        return;
    if (wide() || !selected_ || detailPushed()) {
        stopPending();
        return;
    }
    if (!hasDetail(*selected_)) {
        pending_ = false;
        selected_.reset();
        emit changed();
        return;
    }
    // While covered, the push is put off and tried again after 300 ms, with the selection kept.
    if (covered_) {
        if (clock_)
            retry_ = clock_->schedule(pendingPushRetry, [this] { tryPendingPush(); });
        return;
    }
    stopPending();
    push(*selected_);
}

} // namespace tavlimo
