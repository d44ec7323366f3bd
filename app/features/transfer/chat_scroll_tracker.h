#pragma once

#include "app/core/utils/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavlimo {

// Where the chat's list stands and who has the input's focus: whether the list shows its
// newest end, how many messages arrived while it did not, and the rules by which scrolling
// and pointer moves take the focus from the input unless a scroll to the newest end or a
// focus gain is under way.
class ChatScrollTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat's state")
    Q_PROPERTY(bool atBottom READ atBottom NOTIFY atBottomChanged FINAL)
    Q_PROPERTY(int newMessageCount READ newMessageCount NOTIFY newMessageCountChanged FINAL)
    Q_PROPERTY(bool showsPill READ showsPill NOTIFY newMessageCountChanged FINAL)
    Q_PROPERTY(bool requestingFocus READ requestingFocus NOTIFY requestingFocusChanged FINAL)
    Q_PROPERTY(bool inputFocused READ inputFocused NOTIFY inputFocusedChanged FINAL)
public:
    static constexpr double kBottomSlack = 50;
    static constexpr double kScrollFocusSlack = 5;
    static constexpr double kPointerMoveSlack = 2;
    static constexpr double kPressGuard = 100;
    static constexpr Clock::Duration kFocusSettle{500};
    static constexpr Clock::Duration kScrollAnimation{300};

    explicit ChatScrollTracker(QObject* parent = nullptr);
    ~ChatScrollTracker() override;

    void setClock(Clock* clock) { clock_ = clock; }

    bool atBottom() const { return atBottom_; }
    int newMessageCount() const { return newMessageCount_; }
    bool showsPill() const { return !atBottom_ && newMessageCount_ > 0; }
    bool requestingFocus() const { return requestingFocus_; }
    bool inputFocused() const { return inputFocused_; }

    // The list moved: `offset` is its distance from the newest end.
    Q_INVOKABLE void scrolled(double offset);
    // A press in the message area at `y` of a window `windowHeight` high; `bottomInset` is
    // the on-screen keyboard's height (none on the desktop).
    Q_INVOKABLE void pointerPressed(double y, double windowHeight, double bottomInset = 0);
    Q_INVOKABLE void pointerMoved(double dy);
    // The input bar reports each change of its field's focus.
    Q_INVOKABLE void inputFocusChanged(bool focused);
    // The pill: back to the newest end, count gone.
    Q_INVOKABLE void pillTapped();

    // Scrolls to the newest end, keeping the focus meanwhile.
    void scrollToBottom();
    // A message arrived; it counts as new while the list is away from its newest end.
    void messageArrived();
    void stop();

signals:
    void atBottomChanged();
    void newMessageCountChanged();
    void requestingFocusChanged();
    void inputFocusedChanged();
    // The view animates its list to offset 0 (300 ms, ease out).
    void scrollToNewestRequested();
    // The view takes the focus from the input.
    void releaseInputFocus();

private:
    void setRequestingFocus(bool requesting);
    void setNewMessageCount(int count);
    void loseFocus();
    bool mayTakeFocus() const { return inputFocused_ && !requestingFocus_; }

    Clock* clock_ = nullptr;
    bool atBottom_ = true;
    int newMessageCount_ = 0;
    bool requestingFocus_ = false;
    bool inputFocused_ = false;
    double lastOffset_ = 0;
    std::unique_ptr<ClockTimer> focusSettle_;
    std::unique_ptr<ClockTimer> scrollEnd_;
};

} // namespace tavlimo
