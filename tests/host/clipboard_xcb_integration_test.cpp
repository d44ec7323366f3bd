// The host's clipboard adapter as the main window builds it, on the X server's real clipboard:
// a copy made by another program is reported at once, what the adapter itself wrote is not
// taken back, and a copy a password manager marked as secret is never handed on: not when its
// mark is slow, empty or unreadable, and not when another owner takes the clipboard between the
// types and the text.
#include "host/app_delegate.h"
#include "host/clipboard_adapter.h"
#include "host/main_app_window.h"
#include "host/platform/memory_login_item.h"
#include "host/platform/memory_status_bar.h"
#include "runtime/engine.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"
#include "tests/support/xclip_clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

namespace tavlimo::host {
namespace {

using runtime::MethodResult;

// Set in the environment of this program started again as the other program that holds a copy.
constexpr char kOwnerTextVariable[] = "TAVLIMO_TEST_CLIPBOARD_OWNER_TEXT";
const QString kHintType = QStringLiteral("x-kde-passwordManagerHint");

// The other program's part: it puts a password manager's copy on the clipboard, says so, and
// serves it until another program takes the clipboard.
TEST(ClipboardOwnerProcess, HoldsAPasswordManagersCopy)
{
    if (!qEnvironmentVariableIsSet(kOwnerTextVariable))
        GTEST_SKIP() << "runs only as the other program of the clipboard tests";
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* content = new QMimeData;
    content->setText(qEnvironmentVariable(kOwnerTextVariable));
    content->setData(kHintType, "secret");
    clipboard->setMimeData(content, QClipboard::Clipboard);
    ASSERT_TRUE(clipboard->ownsClipboard());
    std::cout << "owned" << std::endl;
    EXPECT_TRUE(test::waitUntil([&] { return !clipboard->ownsClipboard(); }, 60'000));
}

class ClipboardXcbTest : public ::testing::Test {
protected:
    runtime::Engine engine_;
    MemoryStatusBar statusBar_;
    MemoryUpdaterController updater_;
    MemoryLoginItem loginItem_;
    AppDelegate delegate_ {statusBar_, updater_};
    std::unique_ptr<MainAppWindow> window_;
    QVariantList events_;
    std::vector<std::unique_ptr<QProcess>> programs_;
    test::XclipClipboard xclip_;

    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb")
            GTEST_SKIP() << "needs an X server (the test environment's Xvfb)";
        if (!test::XclipClipboard::available())
            GTEST_SKIP() << "needs xclip (scripts/install-deps)";
        ClipboardAdapter::Options options;
        // The test program has no window the user could have activated.
        options.applicationActive = [] { return true; };
        // No pasteboard given: the window takes the desktop's clipboard, as the program does.
        window_ = std::make_unique<MainAppWindow>(&engine_, &delegate_, loginItem_, nullptr, options);
        window_->awakeFromNib();
        runtime::EventChannel::Listener listener;
        listener.onEvent = [this](const QVariant& event) { events_.append(event); };
        runtime::EventChannel(QString::fromLatin1(ClipboardAdapter::kEventChannel), engine_.appMessenger()).listen(listener);
        ASSERT_TRUE(call(QStringLiteral("configure"), QVariantMap {{QStringLiteral("session"), QStringLiteral("s1")},
                                                                   {QStringLiteral("enabled"), true},
                                                                   {QStringLiteral("capture"), true},
                                                                   {QStringLiteral("keepCopies"), false}})
                        .isSuccess());
    }

    void TearDown() override
    {
        for (const auto& program : programs_) {
            program->kill();
            program->waitForFinished(5000);
        }
    }

    MethodResult call(const QString& method, const QVariant& arguments = {})
    {
        std::optional<MethodResult> answer;
        runtime::MethodChannel(QString::fromLatin1(ClipboardAdapter::kMethodChannel), engine_.appMessenger())
            .invokeMethod(method, arguments, [&](MethodResult result) { answer = std::move(result); });
        test::waitUntil([&] { return answer.has_value(); });
        return answer.value_or(MethodResult::error(QStringLiteral("NO_ANSWER")));
    }

    // The texts of the content events sent so far.
    QStringList contentTexts() const
    {
        QStringList texts;
        for (const QVariant& event : events_)
            if (event.toMap().value(QStringLiteral("type")).toString() == u"content")
                texts.append(QString::fromUtf8(event.toMap().value(QStringLiteral("bytes")).toByteArray()));
        return texts;
    }

    bool statusSeen(const QString& status) const
    {
        for (const QVariant& event : events_)
            if (event.toMap().value(QStringLiteral("type")).toString() == u"status"
                && event.toMap().value(QStringLiteral("status")).toString() == status)
                return true;
        return false;
    }

    // Waits for the text's content event; the time from the copy to the event.
    std::optional<qint64> reported(const QString& text)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        if (!test::waitUntil([&] { return contentTexts().contains(text); }, 10'000))
            return std::nullopt;
        return elapsed.elapsed();
    }
};

// Another program that holds the clipboard and answers for it itself (tests/tools).
class XClipboardOwner {
public:
    XClipboardOwner(const QString& mode, const QString& text, const QString& secondText = {})
    {
        process_.start(QStringLiteral(TAVLIMO_BINARY_DIR "/tests/tavlimo_x_clipboard_owner"),
                       {mode, text, secondText.isEmpty() ? text : secondText});
    }
    ~XClipboardOwner()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool owns()
    {
        QByteArray said;
        return test::waitUntil([&] {
            said += process_.readAllStandardOutput();
            return said.contains("owned");
        }, 30'000);
    }
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    QProcess process_;
};

TEST_F(ClipboardXcbTest, AnotherProgramsCopyIsReportedWithinASecond)
{
    ASSERT_TRUE(xclip_.copy(QStringLiteral("copied in a terminal")));
    const std::optional<qint64> delay = reported(QStringLiteral("copied in a terminal"));
    ASSERT_TRUE(delay.has_value()) << "events: " << contentTexts().join(u", ").toStdString();
    EXPECT_LT(*delay, 1000) << "ms from the copy to its event";
    const QVariantMap snapshot = call(QStringLiteral("snapshot")).value.toMap();
    EXPECT_EQ(snapshot.value(QStringLiteral("status")), QStringLiteral("ready"));
}

TEST_F(ClipboardXcbTest, WhatTheAdapterWroteIsNotCapturedAgain)
{
    const QVariantMap snapshot = call(QStringLiteral("snapshot")).value.toMap();
    const QVariantMap write {{QStringLiteral("session"), QStringLiteral("s1")},
                             {QStringLiteral("expectedRevision"), snapshot.value(QStringLiteral("revision"))},
                             {QStringLiteral("eventId"), QStringLiteral("ev_1")},
                             {QStringLiteral("contentType"), QStringLiteral("text")},
                             {QStringLiteral("bytes"), QByteArray("received from the phone")},
                             {QStringLiteral("manual"), false}};
    ASSERT_EQ(call(QStringLiteral("write"), write).value, QVariant(true));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("received from the phone"));

    // A later copy elsewhere is reported; the adapter's own content before it never was.
    ASSERT_TRUE(xclip_.copy(QStringLiteral("then copied in a terminal")));
    ASSERT_TRUE(reported(QStringLiteral("then copied in a terminal")).has_value());
    EXPECT_EQ(contentTexts(), QStringList {QStringLiteral("then copied in a terminal")});
}

TEST_F(ClipboardXcbTest, APasswordManagersCopyIsNeverHandedOn)
{
    auto owner = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnerTextVariable), QStringLiteral("hunter2"));
    owner->setProcessEnvironment(environment);
    owner->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=ClipboardOwnerProcess.HoldsAPasswordManagersCopy")});
    QByteArray said;
    ASSERT_TRUE(test::waitUntil([&] {
        said += owner->readAllStandardOutput();
        return said.contains("owned");
    }, 30'000)) << owner->readAllStandardError().toStdString();
    programs_.push_back(std::move(owner));
    // The adapter's poll finds the copy and refuses it without reading it.
    ASSERT_TRUE(test::waitUntil([&] { return statusSeen(QStringLiteral("unsupported")); }, 10'000));

    ASSERT_TRUE(xclip_.copy(QStringLiteral("copied after the password")));
    ASSERT_TRUE(reported(QStringLiteral("copied after the password")).has_value());
    EXPECT_EQ(contentTexts(), QStringList {QStringLiteral("copied after the password")}) << "the secret was not sent";
}

TEST_F(ClipboardXcbTest, AMarkedCopyIsRefusedWhateverItsMarkSaysAndAnOwnerChangeDropsTheRead)
{
    const QString secret = QStringLiteral("correct horse battery staple");
    // The same program's plain copy is taken: what follows is refused for its mark alone. Each
    // owner stays until the next one takes the clipboard, which is never left empty meanwhile.
    XClipboardOwner plain(QStringLiteral("plain"), QStringLiteral("an ordinary copy"));
    ASSERT_TRUE(plain.owns()) << plain.errors().toStdString();
    ASSERT_TRUE(reported(QStringLiteral("an ordinary copy")).has_value());
    const struct {
        const char* mode;
        const char* what;
    } cases[] = {
        {"slow-hint", "a hint that answers after Qt's wait"},
        {"empty-hint", "an empty hint"},
        {"unreadable-hint", "a hint whose every request is refused"},
        {"switch-owner", "an owner that gives way, between the types and the text, to one with the hint"},
    };
    for (const auto& c : cases) {
        events_.clear();
        // The marked copy is the secret; the owner that gives way offers harmless words first.
        const bool switching = QLatin1String(c.mode) == u"switch-owner";
        XClipboardOwner owner(QLatin1String(c.mode), switching ? QStringLiteral("harmless words") : secret, secret);
        ASSERT_TRUE(owner.owns()) << c.what << ": " << owner.errors().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return statusSeen(QStringLiteral("unsupported")); }, 15'000)) << c.what;
        // A copy made after it is reported: the adapter read on and let nothing of it through.
        const QString after = QStringLiteral("copied after ") + QLatin1String(c.mode);
        ASSERT_TRUE(xclip_.copy(after));
        ASSERT_TRUE(reported(after).has_value()) << c.what;
        EXPECT_EQ(contentTexts(), QStringList {after}) << c.what;
    }
}

} // namespace
} // namespace tavlimo::host
