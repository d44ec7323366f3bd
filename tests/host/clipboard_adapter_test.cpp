// The host's clipboard adapter as the main window builds it, over an in-memory clipboard: its
// status and revision rules, the read, write and clear rules, the PNG check, the lifecycle of the
// desktop session and the status-menu entries, all through the real channels.
#include "host/app_delegate.h"
#include "host/clipboard_adapter.h"
#include "host/clipboard_png.h"
#include "host/main_app_window.h"
#include "host/platform/memory_clipboard_pasteboard.h"
#include "host/platform/memory_login_item.h"
#include "host/platform/memory_status_bar.h"
#include "runtime/engine.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

using runtime::MethodResult;
using test::pngChunk;
using test::testPng;
using test::withChunkAfterHeader;

const QString kText = ClipboardPasteboard::kTextType;
const QString kPng = ClipboardPasteboard::kPngType;

// The adapter is built by MainAppWindow and driven as the library would drive it: calls go through
// the method channel, and events come back through the event channel into events_. Clipboard
// changes are noticed when a test calls poll(), so each test decides when that happens. The window
// is declared after the engine, delegate, pasteboard and session it points to, and so is destroyed
// before them.
class ClipboardAdapterTest : public ::testing::Test {
protected:
    runtime::Engine engine_;
    MemoryStatusBar statusBar_;
    MemoryUpdaterController updater_;
    MemoryLoginItem loginItem_;
    AppDelegate delegate_ {statusBar_, updater_};
    MemoryClipboardPasteboard pasteboard_;
    SessionEvents session_;
    // Read through a callback each time, so a test can change it while the adapter lives.
    bool active_ = true;
    // A fixed time in milliseconds, so the time of a local copy can be compared exactly.
    qint64 nowMs_ = 1'740'000'000'000;
    std::unique_ptr<MainAppWindow> window_;
    QVariantList events_;

    void SetUp() override { start(); }

    // Kept apart from SetUp() so that a test can drop the window, change the fixture's state and
    // build a new adapter from it.
    void start()
    {
        ClipboardAdapter::Options options;
        options.applicationActive = [this] { return active_; };
        options.nowMs = [this] { return nowMs_; };
        options.sessionEvents = &session_;
        window_ = std::make_unique<MainAppWindow>(&engine_, &delegate_, loginItem_, &pasteboard_, options);
        window_->awakeFromNib();
        runtime::EventChannel::Listener listener;
        listener.onEvent = [this](const QVariant& event) { events_.append(event); };
        // The channel object is a temporary, yet events keep arriving after it is gone: the
        // listener's registration lasts beyond it.
        runtime::EventChannel(QString::fromLatin1(ClipboardAdapter::kEventChannel), engine_.appMessenger())
            .listen(listener);
        // Delivers the status sent on listening, so it already waits in events_ when the test body
        // starts.
        test::drainEvents();
    }
    // The reference lasts only as long as window_. Tests that rebuild the window must ask for it
    // again.
    ClipboardAdapter& adapter() { return *window_->clipboardAdapter(); }

    MethodResult call(const QString& method, const QVariant& arguments = {})
    {
        std::optional<MethodResult> answer;
        runtime::MethodChannel(QString::fromLatin1(ClipboardAdapter::kMethodChannel), engine_.appMessenger())
            .invokeMethod(method, arguments, [&](MethodResult r) { answer = std::move(r); });
        // The answer comes through the event loop. Ten rounds bound the wait, so a call that is
        // not answered ends as a NO_ANSWER error and does not hang the test.
        for (int i = 0; i < 10 && !answer; ++i)
            test::drainEvents();
        return answer.value_or(MethodResult::error(QStringLiteral("NO_ANSWER")));
    }
    QVariantMap snapshot() { return call(QStringLiteral("snapshot")).value.toMap(); }
    QVariantMap configure(const QString& session, bool enabled = true, bool capture = true)
    {
        return call(QStringLiteral("configure"), QVariantMap {{QStringLiteral("session"), session},
                                                              {QStringLiteral("enabled"), enabled},
                                                              {QStringLiteral("capture"), capture},
                                                              {QStringLiteral("keepCopies"), false}})
            .value.toMap();
    }
    QVariantMap writeArguments(const QByteArray& bytes, const QString& type = QStringLiteral("text"),
                               const QString& eventId = QStringLiteral("ev_1"))
    {
        // The revision is fetched while the map is built, so it is current at that moment. A test
        // gets a stale write by building the arguments first and changing the clipboard before
        // sending them.
        return QVariantMap {{QStringLiteral("session"), adapter().session()},
                            {QStringLiteral("expectedRevision"), snapshot().value(QStringLiteral("revision"))},
                            {QStringLiteral("eventId"), eventId},
                            {QStringLiteral("contentType"), type},
                            {QStringLiteral("bytes"), bytes},
                            {QStringLiteral("manual"), false}};
    }
    bool write(const QVariantMap& arguments) { return call(QStringLiteral("write"), arguments).value.toBool(); }
    bool clear(const QVariantMap& arguments = {})
    {
        QVariantMap withSession = arguments;
        // The current session is put in last and replaces one passed by the caller, so clear()
        // cannot be used to test a foreign session.
        withSession.insert(QStringLiteral("session"), adapter().session());
        return call(QStringLiteral("clearIfOwned"), withSession).value.toBool();
    }
    // The events sent since the last look, drained.
    QVariantList takeEvents()
    {
        test::drainEvents();
        // Moves the collected events out and leaves an empty list, so each event is seen by one
        // caller only.
        return std::exchange(events_, {});
    }
    QVariantList contentEvents()
    {
        // Takes events of every type and drops those that are not content. A statuses() call right
        // after it no longer finds the statuses sent alongside, and the reverse holds too.
        QVariantList content;
        for (const QVariant& event : takeEvents())
            if (event.toMap().value(QStringLiteral("type")).toString() == u"content")
                content.append(event);
        return content;
    }
    // The statuses among the events since the last look.
    QStringList statuses()
    {
        QStringList found;
        for (const QVariant& event : takeEvents())
            if (event.toMap().value(QStringLiteral("type")).toString() == u"status")
                found.append(event.toMap().value(QStringLiteral("status")).toString());
        return found;
    }
    // What one local copy of `content` yields: the content event's type, or the status shown.
    QString copied(std::map<QString, QByteArray> content)
    {
        // Earlier events are thrown away first, so what is returned stems from this one copy and
        // the single poll after it.
        takeEvents();
        pasteboard_.copy(std::move(content));
        adapter().poll();
        const QVariantList events = takeEvents();
        // A copy that is reported sends its status before its content, so the content is searched
        // for first. The last status is the answer only when no content was sent.
        for (const QVariant& event : events)
            if (event.toMap().value(QStringLiteral("type")).toString() == u"content")
                return event.toMap().value(QStringLiteral("contentType")).toString();
        return events.isEmpty() ? QStringLiteral("<nothing>") : events.last().toMap().value(QStringLiteral("status")).toString();
    }
};

TEST_F(ClipboardAdapterTest, AFreshAdapterIsPausedAndConfiguringRaisesTheRevision)
{
    const QVariantMap fresh = snapshot();
    EXPECT_EQ(fresh.value(QStringLiteral("status")), QStringLiteral("paused"));
    EXPECT_EQ(fresh.value(QStringLiteral("revision")), QStringLiteral("0:0"));
    EXPECT_EQ(fresh.value(QStringLiteral("enabled")), false);
    EXPECT_FALSE(fresh.contains(QStringLiteral("lastLocalCopy")));
    // Exactly one status is expected although snapshot() ran before it: taking a snapshot sends no
    // event.
    EXPECT_EQ(statuses(), QStringList {QStringLiteral("paused")}) << "listening sends the current status";

    EXPECT_EQ(configure(QString(), true).value(QStringLiteral("status")), QStringLiteral("paused"))
        << "enabled without a session stays off";
    EXPECT_FALSE(write(writeArguments("hello")));

    pasteboard_.copyText(QStringLiteral("the user's"));
    // The same session with the same flags is configured twice, and the revision must still move.
    // Anything prepared against the earlier revision is outdated by the second call.
    const QString first = configure(QStringLiteral("s1")).value(QStringLiteral("revision")).toString();
    const QString second = configure(QStringLiteral("s1")).value(QStringLiteral("revision")).toString();
    EXPECT_NE(first, second);
    EXPECT_EQ(pasteboard_.string(kText), QStringLiteral("the user's")) << "configuring never clears a copy of the user";
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("ready"));
    EXPECT_FALSE(call(QStringLiteral("configure"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s")}}).value.toBool())
        << "a configuration without its flags is refused";
    // An unknown method is answered as not implemented, which a caller can tell apart from a
    // refused call.
    EXPECT_TRUE(call(QStringLiteral("nonsense")).isNotImplemented());
}

TEST_F(ClipboardAdapterTest, ALocalCopyIsReportedOnceWithItsRevision)
{
    configure(QStringLiteral("s1"));
    // Drops the events caused by configuring, so the count of two below belongs to the copy alone.
    takeEvents();
    pasteboard_.copyText(QStringLiteral("copied here"));
    adapter().poll();
    const QVariantList events = takeEvents();
    ASSERT_EQ(events.size(), 2) << "the status with the new revision, then the content";
    const QVariantMap status = events[0].toMap();
    const QVariantMap content = events[1].toMap();
    EXPECT_EQ(status.value(QStringLiteral("status")), QStringLiteral("ready"));
    EXPECT_EQ(content.value(QStringLiteral("type")), QStringLiteral("content"));
    EXPECT_EQ(content.value(QStringLiteral("session")), QStringLiteral("s1"));
    // Both events carry the same revision, so the receiver can match the content to the status
    // sent just before it.
    EXPECT_EQ(content.value(QStringLiteral("revision")), status.value(QStringLiteral("revision")));
    EXPECT_EQ(content.value(QStringLiteral("bytes")).toByteArray(), QByteArray("copied here"));
    EXPECT_EQ(snapshot().value(QStringLiteral("lastLocalCopy")).toLongLong(), nowMs_);

    adapter().poll();
    EXPECT_TRUE(takeEvents().isEmpty()) << "an unchanged clipboard sends nothing";

    // The session and the enabled flag stay as they were. Turning off capture alone is enough to
    // show paused and to hold back content.
    configure(QStringLiteral("s1"), true, false);
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("paused"));
    EXPECT_EQ(copied({{kText, "not captured"}}), QStringLiteral("paused")) << "capture off: the revision moves, no content";
}

TEST_F(ClipboardAdapterTest, WhatMayLeaveTheDevice)
{
    configure(QStringLiteral("s1"));
    const QByteArray png = testPng(4, 4);
    // Markers count by their presence: the hint and the org.nspasteboard types refuse the copy
    // even with empty data. The text limit is inclusive, so 262,144 bytes, which is 256 × 1024,
    // pass and one more is refused. A URI list is refused for a file: address, while a web address
    // goes out as text. A valid PNG wins over accompanying text, but a TIFF beside text refuses
    // the whole copy.
    const struct {
        const char* name;
        std::map<QString, QByteArray> content;
        // Either a content type or a status, as copied() returns both through one string. The two
        // sets of words do not overlap, so the result is unambiguous.
        QString expected;
    } cases[] = {
        {"plain text", {{kText, "hello"}}, QStringLiteral("text")},
        {"text at the limit", {{kText, QByteArray(262'144, 'a')}}, QStringLiteral("text")},
        {"text one byte over", {{kText, QByteArray(262'145, 'a')}}, QStringLiteral("unsupported")},
        {"a password manager's secret", {{kText, "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), "secret"}},
         QStringLiteral("unsupported")},
        {"a password manager's hint without its value", {{kText, "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), ""}},
         QStringLiteral("unsupported")},
        {"concealed", {{kText, "hunter2"}, {QStringLiteral("org.nspasteboard.ConcealedType"), ""}}, QStringLiteral("unsupported")},
        {"transient", {{kText, "otp"}, {QStringLiteral("org.nspasteboard.TransientType"), ""}}, QStringLiteral("unsupported")},
        {"auto-generated", {{kText, "gen"}, {QStringLiteral("org.nspasteboard.AutoGeneratedType"), ""}}, QStringLiteral("unsupported")},
        {"own content", {{kText, "mine"}, {ClipboardAdapter::kMarkerType, "MARK"}}, QStringLiteral("unsupported")},
        {"files from a file manager", {{kText, "/home/a"}, {QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///home/a"}},
         QStringLiteral("unsupported")},
        {"a local file's URI", {{kText, "/etc"}, {QStringLiteral("text/uri-list"), "file:///etc/passwd\r\n"}}, QStringLiteral("unsupported")},
        {"a web link's URI", {{kText, "https://a.example/"}, {QStringLiteral("text/uri-list"), "https://a.example/"}}, QStringLiteral("text")},
        {"text with a TIFF", {{kText, "caption"}, {QStringLiteral("image/tiff"), "II*"}}, QStringLiteral("unsupported")},
        {"a PNG with text", {{kText, "caption"}, {kPng, png}}, QStringLiteral("image")},
        {"a broken PNG", {{kPng, png.left(png.size() - 1)}}, QStringLiteral("unsupported")},
        {"no text at all", {{QStringLiteral("application/x-other"), "x"}}, QStringLiteral("unsupported")},
    };
    // The cases share one adapter and follow each other, so each also shows that the refusal
    // before it leaves nothing behind.
    for (const auto& c : cases)
        EXPECT_EQ(copied(c.content), c.expected) << c.name;

    // An explicit refusal gives way to the derived status on the next unchanged tick.
    copied({{kText, "x"}, {QStringLiteral("org.nspasteboard.ConcealedType"), ""}});
    // copied() has already drained the refusal's own status, so the one ready below comes from
    // this second poll over an unchanged clipboard.
    adapter().poll();
    EXPECT_EQ(statuses(), QStringList {QStringLiteral("ready")});
}

TEST_F(ClipboardAdapterTest, APasswordManagerCopyIsNotRead)
{
    configure(QStringLiteral("s1"));
    // Taken after configuring, so only reads caused by the copy count. The refusal has to be
    // decided from the types and the hint before the text is fetched.
    const int reads = pasteboard_.stringReads;
    EXPECT_EQ(copied({{kText, "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), "secret"}}), QStringLiteral("unsupported"));
    EXPECT_EQ(pasteboard_.stringReads, reads) << "the secret text is never read";
}

TEST_F(ClipboardAdapterTest, PngCheck)
{
    const QByteArray small = testPng(3, 2);
    QByteArray badCrc = small;
    // By the PNG layout, 8 signature bytes, 4 of length, 4 of type and 13 of header data come
    // first, so the header's CRC takes bytes 29 to 32. Flipping one bit of byte 30 makes it
    // disagree with the data while the size and chunk layout stay intact.
    badCrc[30] = static_cast<char>(badCrc[30] ^ 0x01); // inside the header chunk's data
    // The size rule is about the number of pixels, not the longest side: 8192 × 1953 is 15,998,976
    // and passes, while 4000 × 4001 is 16,004,000 and fails. The 23 bytes stop one short of the
    // end of the height field, since signature, length, type, width and height take 8 + 4 + 4 + 4
    // + 4 = 24. Cutting off 4 bytes removes the CRC of the last chunk.
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"a small image", small, true},
        {"8192 x 1953", testPng(8192, 1953), true},
        {"4000 x 4001", testPng(4000, 4001), false},
        {"APNG", withChunkAfterHeader(small, pngChunk("acTL", QByteArray(8, '\0'))), false},
        {"frame chunk", withChunkAfterHeader(small, pngChunk("fcTL", QByteArray(26, '\0'))), false},
        {"corrupted CRC", badCrc, false},
        {"trailing bytes after IEND", small + "trailer", false},
        {"cut short", small.left(small.size() - 4), false},
        {"23 bytes", small.left(23), false},
        {"unknown chunk between", withChunkAfterHeader(small, pngChunk("zzZz", "anything")), true},
        {"not a PNG", QByteArray(64, 'x'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validPNG(c.bytes), c.valid) << c.name;
    // A chunk adds 12 bytes around its data, for length, type and CRC, so those and the small
    // image's size are subtracted to reach the exact total. The assertion below guards this sum,
    // as a wrong total would test a different size.
    QByteArray oversized = withChunkAfterHeader(small, pngChunk("tEXt", QByteArray(20'970'497 - small.size() - 12, 't')));
    ASSERT_EQ(oversized.size(), 20'970'497);
    EXPECT_FALSE(validPNG(oversized));
}

TEST_F(ClipboardAdapterTest, WritesAreConditionalAndMarked)
{
    configure(QStringLiteral("s1"));
    pasteboard_.copyText(QStringLiteral("earlier"));
    adapter().poll();
    QVariantMap stale = writeArguments("received");
    // No poll() follows this copy. The write must notice the change by itself, or it would
    // overwrite the user's newer copy.
    pasteboard_.copyText(QStringLiteral("the user copied meanwhile"));
    EXPECT_FALSE(write(stale)) << "the revision moved since the library looked";

    // The id's length is checked at both ends: 513 bytes and an empty id are refused, and 512 are
    // accepted. Each call builds new arguments, so a stale revision cannot be what refuses them.
    QVariantMap longId = writeArguments("received", QStringLiteral("text"), QString(513, u'e'));
    EXPECT_FALSE(write(longId));
    EXPECT_FALSE(write(writeArguments("received", QStringLiteral("text"), QString())));
    EXPECT_TRUE(write(writeArguments("received", QStringLiteral("text"), QString(512, u'e')))) << "512 bytes is the longest id";
    // Byte 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue it. Text that is not
    // valid UTF-8 is refused, not repaired.
    EXPECT_FALSE(write(writeArguments("\xc3\x28")));
    EXPECT_FALSE(write(writeArguments("x", QStringLiteral("file"))));
    QVariantMap noManual = writeArguments("received");
    // A missing flag is refused and does not fall back to false.
    noManual.remove(QStringLiteral("manual"));
    EXPECT_FALSE(write(noManual));
    QVariantMap otherSession = writeArguments("received");
    // The revision is current here, so the foreign session alone makes the write fail.
    otherSession[QStringLiteral("session")] = QStringLiteral("s0");
    EXPECT_FALSE(write(otherSession));

    takeEvents();
    ASSERT_TRUE(write(writeArguments("received")));
    EXPECT_EQ(pasteboard_.string(kText), QStringLiteral("received"));
    // A missing marker becomes an empty array and fails the size check below. Comparing it with
    // its own upper-case form shows that it holds no lower-case letters.
    const QByteArray marker = pasteboard_.data(ClipboardAdapter::kMarkerType).value_or(QByteArray());
    EXPECT_EQ(marker.size(), 36);
    EXPECT_EQ(marker, marker.toUpper());
    EXPECT_EQ(statuses(), QStringList {QStringLiteral("ready")});
    // The write itself has to take note of the clipboard change it caused. Otherwise this poll
    // would take the received text for a local copy and report it back to the library.
    adapter().poll();
    EXPECT_TRUE(takeEvents().isEmpty()) << "an own write is neither a change nor a copy";

    ASSERT_TRUE(write(writeArguments(testPng(2, 2), QStringLiteral("image"))));
    EXPECT_EQ(pasteboard_.data(kPng), testPng(2, 2));
    EXPECT_FALSE(pasteboard_.data(kText)) << "one item, one content";

    pasteboard_.failWrites = true;
    // Built before the events are drained, so the error status below can only come from the write.
    const QVariantMap failing = writeArguments("fails");
    takeEvents();
    EXPECT_FALSE(write(failing));
    EXPECT_EQ(statuses(), QStringList {QStringLiteral("error")});
}

TEST_F(ClipboardAdapterTest, ClearingOnlyWhatIsStillOwn)
{
    configure(QStringLiteral("s1"));
    ASSERT_TRUE(write(writeArguments("mine", QStringLiteral("text"), QStringLiteral("ev_a"))));
    // An event id in the request narrows the clear to the write made with that id, so another id
    // leaves the content alone.
    EXPECT_FALSE(clear({{QStringLiteral("eventId"), QStringLiteral("ev_other")}}));
    EXPECT_EQ(pasteboard_.string(kText), QStringLiteral("mine"));
    pasteboard_.failClears = true;
    takeEvents();
    EXPECT_FALSE(clear());
    EXPECT_EQ(statuses(), QStringList {QStringLiteral("error")}) << "a clear that did not take";
    pasteboard_.failClears = false;
    // This succeeds after the failed attempt above, so a clear that did not take must leave the
    // content marked as owned for a later try.
    EXPECT_TRUE(clear({{QStringLiteral("eventId"), QStringLiteral("ev_a")}}));
    EXPECT_FALSE(pasteboard_.types());
    EXPECT_FALSE(clear()) << "nothing is owned any more";

    ASSERT_TRUE(write(writeArguments("mine again", QStringLiteral("text"), QStringLiteral("ev_b"))));
    // The user's copy replaces the adapter's content and its marker, which ends the ownership
    // although the adapter made the previous write.
    pasteboard_.copyText(QStringLiteral("the user's own"));
    EXPECT_FALSE(clear());
    EXPECT_EQ(pasteboard_.string(kText), QStringLiteral("the user's own"));

    ASSERT_TRUE(write(writeArguments("without an id", QStringLiteral("text"), QStringLiteral("ev_c"))));
    EXPECT_TRUE(clear()) << "without an event id any own content goes";
}

TEST_F(ClipboardAdapterTest, ANewSessionClearsOwnContentStillThere)
{
    configure(QStringLiteral("s1"));
    ASSERT_TRUE(write(writeArguments("of session one")));
    // A change of session is enough: no clear is requested, and configuring removes the old
    // session's content on its own.
    configure(QStringLiteral("s2"));
    EXPECT_FALSE(pasteboard_.types()) << "own content of the old session is emptied";

    ASSERT_TRUE(write(writeArguments("of session two")));
    pasteboard_.copyText(QStringLiteral("replaced by the user"));
    configure(QStringLiteral("s3"));
    EXPECT_EQ(pasteboard_.string(kText), QStringLiteral("replaced by the user"));

    ASSERT_TRUE(write(writeArguments("of session three")));
    pasteboard_.failClears = true;
    // Leaving out keepCopies does not make the configuration invalid, as the call gets as far as
    // the clear and fails there.
    const MethodResult refused = call(QStringLiteral("configure"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s4")},
                                                                                {QStringLiteral("enabled"), true},
                                                                                {QStringLiteral("capture"), true}});
    EXPECT_EQ(refused.errorCode, QStringLiteral("clipboard_owned_clear_failed"));
    // The clear comes before the session changes hands. When it fails, the old session stays in
    // place and is still the one its content belongs to.
    EXPECT_EQ(adapter().session(), QStringLiteral("s3"));
}

TEST_F(ClipboardAdapterTest, TheSessionLifecycleBlocksAccess)
{
    configure(QStringLiteral("s1"));
    emit session_.screenLocked(true);
    const QVariantMap locked = snapshot();
    EXPECT_EQ(locked.value(QStringLiteral("status")), QStringLiteral("locked"));
    EXPECT_EQ(locked.value(QStringLiteral("enabled")), false);
    EXPECT_EQ(copied({{kText, "copied while locked"}}), QStringLiteral("locked"));
    emit session_.screenLocked(false);
    // The copy made while locked is still on the clipboard. This poll shows that unlocking does
    // not make it count as new.
    adapter().poll();
    EXPECT_TRUE(contentEvents().isEmpty()) << "a copy made while locked is never captured";
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("ready"));

    // Taken before sleep and the session switch. No copy is made in between, so the different
    // revision at the end comes from the lifecycle alone, and a write prepared before the
    // interruption is refused.
    const QString before = snapshot().value(QStringLiteral("revision")).toString();
    emit session_.systemSleeping(true);
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("locked"));
    emit session_.systemSleeping(false);
    // Sent after the wake-up, so the locked status below is due to the inactive session and not to
    // the sleep before it.
    emit session_.sessionActive(false);
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("locked"));
    emit session_.sessionActive(true);
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("ready"));
    EXPECT_NE(snapshot().value(QStringLiteral("revision")).toString(), before) << "every lifecycle change invalidates";
}

TEST_F(ClipboardAdapterTest, AnAdapterCreatedInTheBackgroundWaitsForActivation)
{
    // Without this, start() would construct the new window before the assignment destroys the old
    // one, and two adapters would be on the same channels at once.
    window_.reset();
    // Set before start(), because the state at creation is what this test is about.
    active_ = false;
    start();
    configure(QStringLiteral("s1"));
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("locked"));
    EXPECT_EQ(copied({{kText, "before the user saw the program"}}), QStringLiteral("locked"));
    // No signal accompanies the change. The adapter learns of it by asking the callback when the
    // next snapshot is taken.
    active_ = true;
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("ready")) << "the snapshot's activation check";
    // The text copied earlier is still on the clipboard, but becoming active does not report it
    // afterwards.
    EXPECT_TRUE(contentEvents().isEmpty());
}

TEST_F(ClipboardAdapterTest, ManualReadsAndThePermissionPrompt)
{
    configure(QStringLiteral("s1"));
    EXPECT_EQ(call(QStringLiteral("requestReadPermission"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s1")}}).errorCode,
              QStringLiteral("clipboard_permission_unavailable"))
        << "Linux has no read prompt";
    EXPECT_EQ(call(QStringLiteral("openPermissionSettings"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s1")}}).value,
              QVariant(false));

    // The session and both flags are unchanged, so forbidding automatic reads is enough to turn
    // ready into manual_required. A copy then yields this status and no content.
    pasteboard_.automaticReadAllowed_ = false;
    EXPECT_EQ(snapshot().value(QStringLiteral("status")), QStringLiteral("manual_required"));
    EXPECT_EQ(copied({{kText, "needs consent"}}), QStringLiteral("manual_required"));

    // A desktop with a prompt: tried once, and only on text that could be shared anyway.
    window_.reset();
    pasteboard_.permissionNeedsPrompt_ = true;
    ClipboardAdapter::Options options;
    options.applicationActive = [] { return true; };
    options.observeSystem = false;
    // Overrides what the adapter assumed above, where the same request was refused for want of a
    // prompt. This lets the one-time rule be tested here.
    options.hasReadPermissionPrompt = true;
    window_ = std::make_unique<MainAppWindow>(&engine_, &delegate_, loginItem_, &pasteboard_, options);
    window_->awakeFromNib();
    configure(QStringLiteral("s2"));
    // It holds just the session and is used for the text request as well; the clipboard's content
    // decides the outcome.
    const QVariantMap onlyImage {{QStringLiteral("session"), QStringLiteral("s2")}};
    pasteboard_.copy({{kPng, testPng(2, 2)}});
    EXPECT_EQ(call(QStringLiteral("requestReadPermission"), onlyImage).value.toMap().value(QStringLiteral("permissionCanRequest")), true)
        << "an image alone does not use up the prompt";
    pasteboard_.copyText(QStringLiteral("shareable"));
    // With shareable text present the attempt is made, and that uses up the prompt. The answer
    // therefore changes from true to false although the request is the same.
    EXPECT_EQ(call(QStringLiteral("requestReadPermission"), onlyImage).value.toMap().value(QStringLiteral("permissionCanRequest")), false);
    // Session s1 belonged to the adapter that was destroyed. The new one refuses it with the same
    // code as a desktop without a prompt.
    EXPECT_EQ(call(QStringLiteral("requestReadPermission"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s1")}}).errorCode,
              QStringLiteral("clipboard_permission_unavailable"));
}

TEST_F(ClipboardAdapterTest, TheStatusMenuEntries)
{
    const QVariantMap labels {{QStringLiteral("statusLabel"), QStringLiteral("Clipboard: on")},
                              {QStringLiteral("openLabel"), QStringLiteral("Open clipboard")},
                              {QStringLiteral("pauseLabel"), QStringLiteral("Pause")},
                              {QStringLiteral("enabled"), true}};
    // Success although there is no menu to change yet: the labels are kept until one is built.
    EXPECT_TRUE(call(QStringLiteral("updateTray"), labels).isSuccess());
    EXPECT_FALSE(adapter().statusMenuItem()) << "no status item yet: only remembered";

    delegate_.setupSystemTray();
    test::drainEvents();
    ASSERT_TRUE(delegate_.statusItem());
    QMenu* menu = delegate_.statusItem()->menu();
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Clipboard: on")) << "replayed when the menu was built";
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Open clipboard"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(actions[2]->isChecked());
    // The separator divides the three clipboard entries from the delegate's own, which begin with
    // the one that opens the window.
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("打开界面"));

    QVariantMap relabel = labels;
    relabel[QStringLiteral("statusLabel")] = QStringLiteral("Clipboard: paused");
    relabel[QStringLiteral("enabled")] = false;
    call(QStringLiteral("updateTray"), relabel);
    // The menu is the same object as before, so an equal count shows that the existing entries
    // were updated in place.
    EXPECT_EQ(menu->actions().size(), actions.size()) << "relabelled, not added again";
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Clipboard: paused"));
    EXPECT_FALSE(menu->actions()[2]->isChecked());

    // Drained before the triggers, so the two events below are theirs and follow the order of the
    // clicks.
    takeEvents();
    // Triggering a checkable action flips its mark by itself. The relabelling left it unchecked,
    // so the adapter has to undo the flip for it to read unchecked at the end.
    menu->actions()[2]->trigger();
    menu->actions()[1]->trigger();
    const QVariantList events = takeEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("action")), QStringLiteral("toggle"));
    EXPECT_EQ(events[1].toMap().value(QStringLiteral("action")), QStringLiteral("open"));
    EXPECT_FALSE(menu->actions()[2]->isChecked()) << "the check mark waits for the library's answer";
}

} // namespace
} // namespace tavlimo::host
