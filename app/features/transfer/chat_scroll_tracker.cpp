/*
 * Follows the list's distance from its newest end, counts messages that arrive while it is away
 * from there, and decides when the input should give up its focus. Gaining focus and scrolling to
 * the end both raise the requesting flag, which blocks focus release until a timer lowers it.
 */
#include "app/features/transfer/chat_scroll_tracker.h"

#include <cmath>

namespace tavlimo {

ChatScrollTracker::ChatScrollTracker(QObject* parent) : QObject(parent) {}

ChatScrollTracker::~ChatScrollTracker() = default;

void ChatScrollTracker::scrolled(double offset)
{
    const double delta = std::abs(offset - lastOffset_);
    if (delta > kScrollFocusSlack && mayTakeFocus())
        loseFocus();
    // Stored before the early return below, so the next delta is measured from this call.
    lastOffset_ = offset;
    const bool atBottom = offset <= kBottomSlack;
    if (atBottom == atBottom_)
        return;
    atBottom_ = atBottom;
    emit atBottomChanged();
    // showsPill depends on atBottom too but shares this signal, so it is emitted even though the
    // count has not changed yet.
    emit newMessageCountChanged();
    if (atBottom_)
        setNewMessageCount(0);
}

void ChatScrollTracker::pointerPressed(double y, double windowHeight, double bottomInset)
{
    // With a window 1000 high and no inset the limit is 1000 - 80 - 100 = 820, so only presses
    // above y = 820 release the focus.
    if (y < windowHeight - (bottomInset + 80) - kPressGuard && mayTakeFocus())
        loseFocus();
}

void ChatScrollTracker::pointerMoved(double dy)
{
    if (std::abs(dy) > kPointerMoveSlack && mayTakeFocus())
        loseFocus();
}

void ChatScrollTracker::inputFocusChanged(bool focused)
{
    if (inputFocused_ != focused) {
        inputFocused_ = focused;
        emit inputFocusedChanged();
    }
    if (!focused)
        return;
    setRequestingFocus(true);
    if (!atBottom_)
        emit scrollToNewestRequested();
    if (clock_)
        focusSettle_ = clock_->schedule(kFocusSettle, [this] { setRequestingFocus(false); });
}

void ChatScrollTracker::pillTapped()
{
    scrollToBottom();
    setNewMessageCount(0);
}

void ChatScrollTracker::scrollToBottom()
{
    setRequestingFocus(true);
    emit scrollToNewestRequested();
    if (clock_)
        scrollEnd_ = clock_->schedule(kScrollAnimation, [this] { setRequestingFocus(false); });
}

void ChatScrollTracker::messageArrived()
{
    if (!atBottom_)
        setNewMessageCount(newMessageCount_ + 1);
}

void ChatScrollTracker::stop()
{
    focusSettle_.reset();
    scrollEnd_.reset();
}

void ChatScrollTracker::setRequestingFocus(bool requesting)
{
    if (requestingFocus_ == requesting)
        return;
    requestingFocus_ = requesting;
    emit requestingFocusChanged();
}

void ChatScrollTracker::setNewMessageCount(int count)
{
    if (newMessageCount_ == count)
        return;
    newMessageCount_ = count;
    emit newMessageCountChanged();
}

void ChatScrollTracker::loseFocus()
{
    emit releaseInputFocus();
}

} // namespace tavlimo
