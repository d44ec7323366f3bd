// Real programs with homes and keyrings of their own, restored into accounts of the local
// account service, inside the isolated test environment (its Avahi daemon): two of one account
// find each other by DNS-SD, the smaller device id dials, and each holds the other as an
// attested same-account connection without any code; a peer that stops answering is dropped
// for silence; a program of another account is never connected. And through two programs'
// windows: texts and files both ways, the account page's auto-connect switch and sign-out.
#include "tests/support/app_run.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/file_content.h"
#include "tests/support/program_window.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <utility>

namespace tavlimo {
namespace {

const QString kOwner = QStringLiteral("owner@example.org");
const QString kStranger = QStringLiteral("stranger@example.org");
// Where the views put things in the 393 × 852 window: the first device row; the chat's input
// field, its file button and the way back; the settings tab, its account card and, on the
// account page, the auto-connect switch, the sign-out row and its sheet's confirmation.
constexpr QPoint kFirstDeviceRow{196, 164};
constexpr QPoint kChatInput{220, 770};
constexpr QPoint kFileButton{76, 770};
constexpr QPoint kBack{26, 22};
constexpr QPoint kSettingsTab{354, 826};
constexpr QPoint kAccountCard{196, 86};
constexpr QPoint kAutoConnectSwitch{335, 204};
constexpr QPoint kSignOut{196, 328};
constexpr QPoint kConfirmSignOut{196, 750};

struct Program {
    QTemporaryDir home;
    std::unique_ptr<test::AppRun> run;
    QString id;
};

class SameAccountDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TAVLIMO_TEST_ENV"))
            GTEST_SKIP() << "needs the isolated test environment (its own Avahi daemon and keyrings)";
    }

    enum class Display { Offscreen, Window };

    std::unique_ptr<Program> start(const QString& email, Display display = Display::Offscreen)
    {
        auto program = std::make_unique<Program>();
        const auto signIn = service.storedSignIn(email);
        const QString accountId = signIn.first;
        const QString refreshToken = signIn.second;
        const QString runtime = program->home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        test::AppRun::OwnSession session;
        session.seed = {QStringLiteral(TAVLIMO_BINARY_DIR "/tests/tavlimo_account_seed"), accountId, email,
                        refreshToken, QString::fromUtf8(service.storedKeyRecord(email).toJsonText())};
        session.environment = {{QStringLiteral("TAVLIMO_ACCOUNT_SERVICE_ORIGIN"), service.origin()},
                               {QStringLiteral("XDG_RUNTIME_DIR"), runtime}};
        session.display = display == Display::Window;
        program->run = std::make_unique<test::AppRun>(program->home.path(), session);
        return program;
    }

    // The id the program announces, once its discovery runs.
    static QString announcedId(Program& program)
    {
        static const QRegularExpression started(QStringLiteral("同账号自动发现已启动: self=(\\S+) port=\\d+"));
        QRegularExpressionMatch match;
        EXPECT_TRUE(program.run->waitFor(QStringLiteral("同账号自动发现已启动"), 60000)) << program.run->output().toStdString();
        match = started.match(program.run->output());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    static test::ProgramWindow window(Program& program) { return test::ProgramWindow(program.run->programPid().value_or(0)); }

    // From wherever the program shows: the settings tab, then its account card.
    static bool openAccountPage(Program& program)
    {
        const test::ProgramWindow shown = window(program);
        // The settings page has no way back; the account page's is a blue arrow in the corner,
        // and the page has settled when two grabs in a row agree (it slides in).
        QImage previous;
        const auto settledWithBackArrow = [&] {
            const QImage shot = shown.grab(QStringLiteral("same-account-page"));
            const bool settled = !shot.isNull() && shot == previous;
            previous = shot;
            // Blue in the corner, none yet on its way there.
            int inCorner = 0;
            int onTheWay = 0;
            for (int y = 0; y < qMin(44, shot.height()); ++y)
                for (int x = 0; x < qMin(100, shot.width()); ++x) {
                    const QColor pixel = shot.pixelColor(x, y);
                    if (pixel.blue() > 200 && pixel.red() < 120)
                        ++(x < 40 ? inCorner : onTheWay);
                }
            return settled && inCorner > 8 && onTheWay == 0;
        };
        return shown.click(kSettingsTab.x(), kSettingsTab.y()) && test::waitUntil([&] {
            shown.click(kAccountCard.x(), kAccountCard.y());
            return test::waitUntil(settledWithBackArrow, 1500);
        });
    }

    test::FakeAccountService service;
};

TEST_F(SameAccountDevicesTest, DevicesOfOneAccountConnectWithoutACodeAndAStrangerNever)
{
    auto first = start(kOwner);
    auto second = start(kOwner);
    auto stranger = start(kStranger);
    first->id = announcedId(*first);
    second->id = announcedId(*second);
    stranger->id = announcedId(*stranger);
    ASSERT_FALSE(first->id.isEmpty());
    ASSERT_FALSE(second->id.isEmpty());
    ASSERT_NE(first->id, second->id);

    Program& dialer = first->id < second->id ? *first : *second;
    Program& listener = first->id < second->id ? *second : *first;
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("已连接同账号对端: ") + listener.id, 30000)) << dialer.run->output().toStdString();
    EXPECT_TRUE(listener.run->waitFor(QStringLiteral("同账号断言通过，连接已授权: ") + dialer.id, 10000))
        << listener.run->output().toStdString();
    EXPECT_TRUE(dialer.run->output().contains(QStringLiteral("已收编同账号对端连接: ") + listener.id));
    // The listener never dialled back, and nobody asked for a code.
    EXPECT_FALSE(listener.run->output().contains(QStringLiteral("已连接同账号对端: ")));
    EXPECT_FALSE(dialer.run->output().contains(QStringLiteral("verification_required")));
    EXPECT_FALSE(listener.run->output().contains(QStringLiteral("已发送 verification_required")));

    // The stranger's hint is another account's: nobody dials it, and it dials nobody.
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("已连接同账号对端")));
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("同账号断言通过")));
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("已收编同账号对端连接")));
    for (Program* program : {first.get(), second.get()})
        EXPECT_FALSE(program->run->output().contains(QStringLiteral("已连接同账号对端: ") + stranger->id));

    // Heartbeats go both ways over the handed-over socket; a listener that then stops answering
    // (no close, no FIN) is dropped by the dialler's silence limit.
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("Inner message type: heartbeat_reply"), 15000))
        << dialer.run->output().toStdString();
    ASSERT_TRUE(listener.run->signal(SIGSTOP));
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("对端心跳超时，判定失联并断开: peer=") + listener.id, 40000))
        << dialer.run->output().toStdString() << "\n--- listener ---\n" << listener.run->output().toStdString();
    listener.run->signal(SIGCONT);
}

// Through the programs' windows as a user works them: each opens the other's chat from its device
// list, sends a text and picks a file in the file dialog; then the dialler's account page turns
// auto-connect off and on again and signs out.
TEST_F(SameAccountDevicesTest, TwoProgramsOfOneAccountTalkThroughTheirWindowsAndPartOnSignOut)
{
    if (!test::withTray() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the programs' windows on the test environment's X server";
    auto first = start(kOwner, Display::Window);
    auto second = start(kOwner, Display::Window);
    first->id = announcedId(*first);
    second->id = announcedId(*second);
    ASSERT_NE(first->id, second->id);
    Program& dialer = first->id < second->id ? *first : *second;
    Program& listener = first->id < second->id ? *second : *first;
    // Linked, whichever side dialled: records of programs an earlier test ended may still be in
    // Avahi's cache and keep the smaller id busy for a moment.
    const auto links = [&] {
        return dialer.run->output().count(QStringLiteral("已连接同账号对端: ") + listener.id)
               + listener.run->output().count(QStringLiteral("已连接同账号对端: ") + dialer.id);
    };
    ASSERT_TRUE(test::waitUntil([&] { return links() == 1; })) << dialer.run->output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return window(dialer).find() != 0 && window(listener).find() != 0; }));

    for (auto [from, to] : {std::pair{&dialer, &listener}, std::pair{&listener, &dialer}}) {
        const test::ProgramWindow chat = window(*from);
        ASSERT_TRUE(test::waitUntil([&] {
            chat.click(kFirstDeviceRow.x(), kFirstDeviceRow.y());
            return from->run->waitFor(QStringLiteral("Opening chat window with device: "), 1000);
        })) << from->run->output().toStdString();

        // The chat slides in: its input takes the keyboard once it is there.
        const QString text = QStringLiteral("text from ") + from->id;
        ASSERT_TRUE(test::waitUntil([&] {
            chat.click(kChatInput.x(), kChatInput.y());
            test::ProgramWindow::type(text, QStringLiteral("Return"));
            return from->run->waitFor(QStringLiteral("发送文本消息结果: true"), 3000);
        })) << from->run->output().toStdString();
        EXPECT_TRUE(to->run->waitFor(QStringLiteral("Message added: type=text, device=%1, length=%2")
                                         .arg(from->id)
                                         .arg(text.size()), 10000))
            << to->run->output().toStdString();

        const QString name = QStringLiteral("from-%1.bin").arg(from->id);
        const QString path = test::writeFile(from->home.path() + QStringLiteral("/outbox/") + name,
                                             test::randomBytes(300 * 1024 + 7));
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(chat.click(kFileButton.x(), kFileButton.y()));
        ASSERT_TRUE(test::waitUntil([&] { return chat.focusWindowTitled(QStringLiteral("Open")); })) << "no file dialog opened";
        ASSERT_TRUE(test::ProgramWindow::type(path, QStringLiteral("Return")));
        // Among the receiver's received files, whole.
        EXPECT_TRUE(test::waitUntil([&] {
            const QString received = test::fileNamedBelow(to->home.path() + QStringLiteral("/Documents"), name);
            return !received.isEmpty() && test::sha256Of(received) == test::sha256Of(path);
        })) << to->run->output().toStdString();
        chat.click(kBack.x(), kBack.y());
    }

    // Off: the dialler's discovery stops and its link closes as at sign-out.
    // Whoever dialled, one of the two logs the reason: the listener the close of its inbound
    // link, or the dialler the disconnect it sends down the other's outbound one.
    const auto signedOutCloses = [&] {
        return dialer.run->output().count(QStringLiteral("account_signed_out"))
               + listener.run->output().count(QStringLiteral("account_signed_out"));
    };
    ASSERT_TRUE(openAccountPage(dialer));
    window(dialer).click(kAutoConnectSwitch.x(), kAutoConnectSwitch.y());
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("同账号自动发现已停止"), 10000)) << dialer.run->output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return signedOutCloses() > 0; })) << listener.run->output().toStdString();
    // On: it announces again. (Without its own announcement the dialler still answers a
    // listener that dials it first from what it discovered before.)
    ASSERT_TRUE(openAccountPage(dialer));
    window(dialer).click(kAutoConnectSwitch.x(), kAutoConnectSwitch.y());
    EXPECT_TRUE(test::waitUntil([&] { return dialer.run->output().count(QStringLiteral("同账号自动发现已启动")) == 2; }))
        << dialer.run->output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return links() == 2; })) << "the two are linked again";

    // Signing out (confirmed in its sheet) ends the link with "account_signed_out" and the
    // listener lists the dialler no more.
    const qsizetype closesBefore = signedOutCloses();
    const QString gone = QStringLiteral("设备已断开连接: vm (%1)").arg(dialer.id);
    ASSERT_TRUE(openAccountPage(dialer));
    ASSERT_TRUE(window(dialer).click(kSignOut.x(), kSignOut.y()));
    ASSERT_TRUE(test::waitUntil([&] {
        window(dialer).click(kConfirmSignOut.x(), kConfirmSignOut.y());
        // The sign-out hook and the signed-out state both stop: the second finds nothing to stop.
        return test::waitUntil([&] { return dialer.run->output().count(QStringLiteral("同账号自动发现已停止")) >= 2; }, 1500);
    })) << dialer.run->output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return signedOutCloses() > closesBefore; })) << listener.run->output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return listener.run->output().count(gone) >= 2; })) << listener.run->output().toStdString();
}

} // namespace
} // namespace tavlimo
