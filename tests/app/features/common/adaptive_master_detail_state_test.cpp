// The list beside its detail: where an opened entry goes in a narrow and a wide window, and how
// an open detail moves between a pushed page and the side pane when the window is resized,
// including the pending push that waits while something covers the host page.
#include "app/features/common/adaptive_master_detail_state.h"
#include "tests/support/virtual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

class AdaptiveMasterDetailStateTest : public ::testing::Test {
protected:
    void SetUp() override { state_.setClock(&clock_); }

    // The view: it pushes what it is asked to and reports the page leaving when popped.
    int pushed() const { return int(pushes_.count()); }
    int lastToken() const { return pushes_.last().at(1).toInt(); }
    void popPushedPage() { state_.detailPageLeft(lastToken()); }
    void frame() { clock_.advance(0ms); }

    test::VirtualClock clock_;
    std::set<QString> entries_{QStringLiteral("a"), QStringLiteral("b")};
    AdaptiveMasterDetailState state_{[this](const QString& id) { return entries_.count(id) > 0; }};
    QSignalSpy pushes_{&state_, &AdaptiveMasterDetailState::pushDetailRequested};
    QSignalSpy removals_{&state_, &AdaptiveMasterDetailState::removePushedPageRequested};
};

TEST_F(AdaptiveMasterDetailStateTest, WideFromSevenHundredThirtyTwoAndAHalf)
{
    EXPECT_FALSE(AdaptiveMasterDetailState::isWide(732.4));
    EXPECT_TRUE(AdaptiveMasterDetailState::isWide(732.5));
}

TEST_F(AdaptiveMasterDetailStateTest, NarrowOpenPushesAndGoingBackClearsTheSelection)
{
    state_.setWindowWidth(393);
    state_.open(QStringLiteral("a"));
    ASSERT_EQ(pushed(), 1);
    EXPECT_EQ(pushes_.last().at(0).toString(), QStringLiteral("a"));
    EXPECT_TRUE(state_.detailPushed());
    EXPECT_EQ(state_.listSelectedId(), QString()) << "the narrow list marks nothing";
    EXPECT_EQ(state_.embeddedDetailId(), QString());

    state_.open(QStringLiteral("b"));
    EXPECT_EQ(pushed(), 1) << "a second open while a page is pushed is ignored";

    popPushedPage();
    EXPECT_FALSE(state_.detailPushed());
    EXPECT_FALSE(state_.selectedId());
}

TEST_F(AdaptiveMasterDetailStateTest, WideOpenShowsInThePaneAndReplacesWithoutPushing)
{
    state_.setWindowWidth(1024);
    state_.open(QStringLiteral("a"));
    EXPECT_EQ(state_.embeddedDetailId(), QStringLiteral("a"));
    EXPECT_EQ(state_.listSelectedId(), QStringLiteral("a"));
    state_.open(QStringLiteral("b"));
    EXPECT_EQ(state_.embeddedDetailId(), QStringLiteral("b"));
    EXPECT_EQ(pushed(), 0);

    // The entry goes: the pane falls back to the placeholder.
    entries_.erase(QStringLiteral("b"));
    EXPECT_EQ(state_.embeddedDetailId(), QString());
}

TEST_F(AdaptiveMasterDetailStateTest, WideningOverAPushedPageMovesItIntoThePane)
{
    state_.setWindowWidth(393);
    state_.open(QStringLiteral("a"));
    const int token = lastToken();
    state_.setWindowWidth(800);
    EXPECT_EQ(removals_.count(), 0) << "after the frame";
    frame();
    ASSERT_EQ(removals_.count(), 1);
    EXPECT_EQ(removals_.last().at(0).toInt(), token);
    // The view finds the page on top and hands it over.
    state_.releasePushedPage(token);
    EXPECT_FALSE(state_.detailPushed());
    EXPECT_EQ(state_.embeddedDetailId(), QStringLiteral("a"));
    EXPECT_EQ(state_.listSelectedId(), QStringLiteral("a"));
    // The page's removal reaches the state afterwards and changes nothing.
    state_.detailPageLeft(token);
    EXPECT_EQ(state_.selectedId(), QStringLiteral("a"));
}

TEST_F(AdaptiveMasterDetailStateTest, APushedPageThatIsCoveredStaysAndThePaneShowsThePlaceholder)
{
    state_.setWindowWidth(393);
    state_.open(QStringLiteral("a"));
    state_.setWindowWidth(800);
    frame();
    // The view found another page above it and left it where it is.
    EXPECT_TRUE(state_.detailPushed());
    EXPECT_EQ(state_.embeddedDetailId(), QString());
}

TEST_F(AdaptiveMasterDetailStateTest, NarrowingPushesTheSelectionAfterTheFrameAndWaitsWhileCovered)
{
    state_.setWindowWidth(1024);
    state_.open(QStringLiteral("a"));
    state_.setCovered(true);
    state_.setWindowWidth(500);
    EXPECT_TRUE(state_.pendingPush());
    EXPECT_EQ(state_.embeddedDetailId(), QStringLiteral("a")) << "kept, hidden, until it is pushed";
    frame();
    EXPECT_EQ(pushed(), 0);
    clock_.advance(300ms);
    clock_.advance(300ms);
    EXPECT_EQ(pushed(), 0) << "retried every 300 ms while covered";
    state_.setCovered(false);
    clock_.advance(300ms);
    ASSERT_EQ(pushed(), 1);
    EXPECT_EQ(pushes_.last().at(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(state_.pendingPush());
    EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST_F(AdaptiveMasterDetailStateTest, WideningAgainBeforeThePendingPushPushesNothing)
{
    state_.setWindowWidth(1024);
    state_.open(QStringLiteral("a"));
    state_.setWindowWidth(500);
    state_.setWindowWidth(1024);
    frame();
    clock_.advance(1s);
    EXPECT_EQ(pushed(), 0);
    EXPECT_EQ(state_.embeddedDetailId(), QStringLiteral("a"));
}

TEST_F(AdaptiveMasterDetailStateTest, ASelectionThatDisappearsBeforeThePendingPushIsCleared)
{
    state_.setWindowWidth(1024);
    state_.open(QStringLiteral("a"));
    state_.setWindowWidth(500);
    entries_.clear();
    frame();
    EXPECT_EQ(pushed(), 0);
    EXPECT_FALSE(state_.selectedId());
    EXPECT_FALSE(state_.pendingPush());
}

TEST_F(AdaptiveMasterDetailStateTest, NothingHappensOnceDisposed)
{
    state_.setWindowWidth(1024);
    state_.open(QStringLiteral("a"));
    state_.setCovered(true);
    state_.setWindowWidth(500);
    state_.dispose();
    clock_.advance(1s);
    state_.open(QStringLiteral("b"));
    EXPECT_EQ(pushed(), 0);
    EXPECT_EQ(clock_.pendingTimers(), 0);
}

} // namespace
} // namespace tavlimo
