// The pipe between host and library: calls are answered on a later turn, a channel nobody
// answers reports "not implemented", each side gets its own copy, events flow after listen
// and stop after cancel, and the window channel fixes the window's size within its screen's height.
#include "runtime/engine.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/window_channel.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"

#include <QQuickView>

#include <QScreen>

#include <gtest/gtest.h>

namespace tavlimo::runtime {
namespace {

// Holds both ends of one in-process pipe. The tests set handlers on the host() end and call or
// listen from the app() end, so each message really crosses between two messengers.
class ChannelsTest : public ::testing::Test {
protected:
    std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> pipe_ = BinaryMessenger::createPair();
    BinaryMessenger* host() { return pipe_.first.get(); }
    BinaryMessenger* app() { return pipe_.second.get(); }

    // Sends a call from the app end and runs the event loop until its answer arrives. The answer
    // must still be missing right after the send, which proves that the reply comes on a later
    // turn even when the handler replies at once.
    MethodResult callAndWait(const QString& channel, const QString& method, const QVariant& args = {})
    {
        std::optional<MethodResult> answer;
        // The channel object is a temporary that is gone after this statement, so the pending
        // reply has to live in the messenger and not in the channel.
        MethodChannel(channel, app()).invokeMethod(method, args, [&](MethodResult r) { answer = std::move(r); });
        EXPECT_FALSE(answer) << "answered synchronously";
        // Gives up after ten rounds, so a lost reply fails the test instead of hanging it.
        for (int i = 0; i < 10 && !answer; ++i)
            test::drainEvents();
        EXPECT_TRUE(answer);
        // An empty optional cannot be dereferenced, so a missing answer becomes an ordinary error
        // that the caller's own checks can report.
        return answer.value_or(MethodResult::error(QStringLiteral("NO_ANSWER")));
    }
};

TEST_F(ChannelsTest, AChannelWithoutHandlerAnswersNotImplemented)
{
    EXPECT_TRUE(callAndWait(QStringLiteral("nobody"), QStringLiteral("anything")).isNotImplemented());
}

TEST_F(ChannelsTest, HandlerAnswersValuesErrorsAndNotImplemented)
{
    QVariantMap seen;
    // The handler stays registered after this temporary channel is gone. It writes to `seen` by
    // reference, so `seen` has to outlive the calls made below.
    MethodChannel(QStringLiteral("c"), host()).setMethodCallHandler([&](const MethodCall& call, auto result) {
        seen = call.arguments.toMap();
        if (call.method == QLatin1String("echo"))
            result(MethodResult::success(call.arguments));
        else if (call.method == QLatin1String("fail"))
            result(MethodResult::error(QStringLiteral("BAD"), QStringLiteral("nope")));
        else
            result(MethodResult::notImplemented());
    });
    QVariantMap sent{{QStringLiteral("k"), QStringLiteral("v")}};
    const MethodResult echo = callAndWait(QStringLiteral("c"), QStringLiteral("echo"), sent);
    // Both the handler's arguments and the echoed answer were taken before this change, so both
    // must still hold "v".
    sent.insert(QStringLiteral("k"), QStringLiteral("changed after sending"));
    EXPECT_EQ(echo.value.toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    EXPECT_EQ(seen.value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    EXPECT_EQ(callAndWait(QStringLiteral("c"), QStringLiteral("fail")).errorCode, QStringLiteral("BAD"));
    EXPECT_TRUE(callAndWait(QStringLiteral("c"), QStringLiteral("other")).isNotImplemented());
}

TEST_F(ChannelsTest, EventsFlowAfterListenAndStopAfterCancel)
{
    std::shared_ptr<EventSink> sink;
    int cancels = 0;
    EventChannel(QStringLiteral("events"), host())
        .setStreamHandler({[&](const QVariant&, std::shared_ptr<EventSink> s) -> std::optional<MethodResult> {
                               // Keeps the sink beyond the handler call, so the test can send
                               // events later, even after the cancel.
                               sink = std::move(s);
                               // An empty optional means there is no error to report and the
                               // stream is open.
                               return std::nullopt;
                           },
                           [&](const QVariant&) { ++cancels; }});
    QVariantList received;
    QStringList errors;
    EventChannel(QStringLiteral("events"), app())
        .listen({[&](const QVariant& e) { received << e; }, [&](const MethodResult& e) { errors << e.errorCode; }, {}});
    // Listening is itself a message to the host, so `sink` stays null until the events have run.
    test::drainEvents();
    ASSERT_TRUE(sink);
    sink->success(QStringLiteral("copied"));
    sink->error(QStringLiteral("READ_FAILED"));
    test::drainEvents();
    EXPECT_EQ(received, QVariantList{QStringLiteral("copied")});
    EXPECT_EQ(errors, QStringList{QStringLiteral("READ_FAILED")});

    EventChannel(QStringLiteral("events"), app()).cancel();
    test::drainEvents();
    EXPECT_EQ(cancels, 1);
    // The test still owns the sink here, so sending is possible. The event must be dropped on the
    // way, which leaves `received` at the one value from before.
    sink->success(QStringLiteral("after cancel"));
    test::drainEvents();
    EXPECT_EQ(received.size(), 1);
}

TEST_F(ChannelsTest, ARepliedCallIsAnsweredOnce)
{
    MethodChannel(QStringLiteral("twice"), host()).setMethodCallHandler([](const MethodCall&, auto result) {
        result(MethodResult::success(1));
        result(MethodResult::success(2));
    });
    int answers = 0;
    MethodChannel(QStringLiteral("twice"), app()).invokeMethod(QStringLiteral("m"), {}, [&](MethodResult) { ++answers; });
    // Runs a fixed six rounds instead of stopping at the first answer, so that a second reply
    // would have time to arrive and be counted.
    test::drainEvents(6);
    EXPECT_EQ(answers, 1);
}

// The window channel's answer to a call from the library's side.
MethodResult askWindow(Engine& engine, const QString& method, const QVariant& args = {})
{
    std::optional<MethodResult> answer;
    MethodChannel(QString::fromLatin1(WindowChannel::name), engine.appMessenger())
        .invokeMethod(method, args, [&](MethodResult r) { answer = std::move(r); });
    for (int i = 0; i < 10 && !answer; ++i)
        test::drainEvents();
    return answer.value_or(MethodResult::error(QStringLiteral("NO_ANSWER")));
}

TEST(WindowChannelTest, PreparesAFixedSizeWindowThatFitsItsScreen)
{
    Engine engine;
    auto ask = [&](const QString& method, const QVariant& args = {}) { return askWindow(engine, method, args); };
    // Equal minimum, maximum and wanted sizes are what make the window fixed. The height of 852 is
    // more than the test screen offers, which forces the window to be fitted.
    const QVariantMap options{{QStringLiteral("width"), 393}, {QStringLiteral("height"), 852},
                              {QStringLiteral("center"), true}, {QStringLiteral("minimumWidth"), 393},
                              {QStringLiteral("minimumHeight"), 852}, {QStringLiteral("maximumWidth"), 393},
                              {QStringLiteral("maximumHeight"), 852}};
    EXPECT_TRUE(ask(QStringLiteral("waitUntilReadyToShow"), options).value.toBool());
    // The test screen (800 high) is lower than the window: the window takes the screen's free
    // height, less its frame once it is shown, and keeps its width, with its top on the screen.
    QQuickView* view = engine.view();
    const QRect available = view->screen()->availableGeometry();
    // Guards the premise of the test: on a taller screen nothing would be fitted and the checks
    // below would mean something else.
    ASSERT_LT(available.height(), 852);
    EXPECT_EQ(view->y(), available.top());
    // The width is not reduced, so the window is centred by integer division. On a free area 1280
    // wide that starts at 0, x would be (1280 - 393) / 2 = 443.
    EXPECT_EQ(view->x(), available.left() + (available.width() - 393) / 2) << "still centred across";
    EXPECT_TRUE(ask(QStringLiteral("show")).value.toBool());
    test::drainEvents();
    EXPECT_FALSE(ask(QStringLiteral("setResizable"), false).value.toBool());
    // The margins are read after the window is shown and the events have run, because the frame
    // belongs to the window system and is not known earlier. With 800 free, a 30 high title bar
    // and a 5 high bottom edge, 765 would be left for the content.
    const QMargins frame = view->frameMargins();
    const QSize fitted(393, available.height() - frame.top() - frame.bottom());
    EXPECT_EQ(view->size(), fitted);
    // The limits must shrink with the size. A minimum height still at 852 would push the window
    // back below the screen's edge.
    EXPECT_EQ(view->minimumSize(), fitted);
    EXPECT_EQ(view->maximumSize(), fitted);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(available.contains(view->frameGeometry())) << "the bottom of the window is on the screen";
    // Asks for a size beyond both limits, then gives the window system five rounds to settle
    // before the channel is asked what the size became.
    view->resize(800, 900);
    test::drainEvents(5);
    const QVariantMap size = ask(QStringLiteral("getSize")).value.toMap();
    EXPECT_EQ(QSize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt()), fitted)
        << "a fixed window must refuse another size";
    // An argument of the wrong type is answered with an error and not converted to a bool.
    EXPECT_EQ(ask(QStringLiteral("setResizable"), QStringLiteral("no")).errorCode, QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_TRUE(ask(QStringLiteral("unknown")).isNotImplemented());
}

TEST(WindowChannelTest, AWindowThatFitsKeepsTheSizeAskedFor)
{
    Engine engine;
    // A height of 500 is below the screen's 800, so neither the size nor the maximum may be
    // reduced. Just the height has limits here; the width is merely asked for.
    ASSERT_TRUE(askWindow(engine, QStringLiteral("waitUntilReadyToShow"),
                          QVariantMap{{QStringLiteral("width"), 393}, {QStringLiteral("height"), 500},
                                      {QStringLiteral("minimumHeight"), 500}, {QStringLiteral("maximumHeight"), 500}})
                    .value.toBool());
    EXPECT_EQ(engine.view()->size(), QSize(393, 500));
    EXPECT_EQ(engine.view()->maximumHeight(), 500);
}

} // namespace
} // namespace tavlimo::runtime
