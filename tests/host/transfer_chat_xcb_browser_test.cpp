// The chat as a user sees it in the real program, with a browser it trusts (Debian's Chromium
// running the browser client): the user opens the browser's chat from the device list; texts
// and files go both ways, the files through the page's own file input and the chat's own file
// picker. Clicks and keys go through the X server; the window is grabbed from it.
#include "tests/support/browser_driver.h"
#include "tests/support/file_content.h"
#include "tests/support/program_window.h"
#include "tests/support/qt_printers.h"
#include "tests/support/trusted_browser_program_fixture.h"
#include "tests/support/wait_until.h"

#include <QRect>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavlimo {
namespace {

using test::ProgramWindow;
using test::waitUntil;

// Where the views put things in the 393 × 852 window: the first device row; the chat's input
// field, its file button and its message area; the photo button's icon once the chat has slid
// in.
constexpr QPoint kFirstDeviceRow{196, 164};
constexpr QPoint kChatInput{220, 770};
constexpr QPoint kFileButton{76, 768};
constexpr QRect kMessageArea{0, 60, 393, 675};
constexpr QRect kPhotoIcon{8, 745, 40, 50};
constexpr QRect kInputBarLeftEdge{0, 760, 4, 16};
// The photo button's tint; the fills of a peer's text bubble and of this device's own; the
// red of a running transfer's cancel control (a thin ring: a dozen pixels of exactly that
// colour); the grey of a peer file's progress track, and of its icon tile once completed.
const QColor kPhotoTint{0x34, 0xC7, 0x59};
const QColor kPeerBubble{0xE8, 0xE8, 0xED};
const QColor kOwnBubble{0x00, 0x7A, 0xFF};
const QColor kCancelRed{0xFF, 0x3B, 0x30};
const QColor kPeerFileGrey{0xD1, 0xD1, 0xD6};

// The chat has slid in and stands still: its photo icon is at its place and nothing of the
// device list shows at the window's left edge. Clicks before that may land on the page
// beneath.
bool chatInPlace(const QImage& chat)
{
    const int edge = kInputBarLeftEdge.width() * kInputBarLeftEdge.height();
    return !chat.isNull() && ProgramWindow::pixelsOf(chat, kPhotoTint, kPhotoIcon) > 50
           && ProgramWindow::pixelsOf(chat, Qt::white, kInputBarLeftEdge) == edge;
}

class TransferChatTest : public test::TrustedBrowserProgramFixture {
protected:
    // The page connected without a code and the program moved to its device list.
    void connectThePage()
    {
        driver_ = std::make_unique<test::BrowserDriver>(
            QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/host/drive_chatting_browser.mjs"),
            QStringList{pageAddress(), browser_.stored()});
        ASSERT_EQ(driver_->nextLine(), QStringLiteral("CONNECTED"))
            << driver_->diagnostics().toStdString() << app_->output().toStdString();
        ASSERT_TRUE(app_->waitFor(QStringLiteral("在连接页面检测到新设备，切换到设备列表页面")))
            << app_->output().toStdString();
    }

    // Clicks the browser's row in the device list until its chat opens, then waits until the
    // chat stands in place and, when given, shows what `ready` looks for.
    void openTheChat(const QString& shot, const std::function<bool(const QImage&)>& ready = {})
    {
        ASSERT_TRUE(waitUntil([&] {
            window().click(kFirstDeviceRow.x(), kFirstDeviceRow.y());
            return app_->waitFor(QStringLiteral("Opening chat window with device: "), 1000);
        })) << app_->output().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            const QImage chat = grab(shot);
            return chatInPlace(chat) && (!ready || ready(chat));
        })) << "the chat did not settle; see " << shot.toStdString() << ".png";
    }

    // Grabs the chat until `shows` holds for it.
    bool chatShows(const QString& shot, const std::function<bool(const QImage&)>& shows, int timeoutMs = 60000)
    {
        return waitUntil([&] { return shows(grab(shot)); }, timeoutMs);
    }

    QString nextLine() { return driver_->nextLine(); }
    std::string diagnostics() { return (driver_->diagnostics() + app_->output()).toStdString(); }

    std::unique_ptr<test::BrowserDriver> driver_;
};

int peerBubblePixels(const QImage& chat) { return ProgramWindow::pixelsOf(chat, kPeerBubble, kMessageArea); }

// A received file's bubble: running shows a track (a few hundred grey pixels) and the cancel
// ring; completed shows the 40 × 40 icon tile and no ring.
bool showsRunningPeerFile(const QImage& chat)
{
    const int grey = ProgramWindow::pixelsOf(chat, kPeerFileGrey, kMessageArea);
    return ProgramWindow::pixelsOf(chat, kCancelRed, kMessageArea) >= 8 && grey >= 300 && grey < 800;
}

bool showsCompletedPeerFile(const QImage& chat)
{
    return ProgramWindow::pixelsOf(chat, kCancelRed, kMessageArea) == 0
           && ProgramWindow::pixelsOf(chat, kPeerFileGrey, kMessageArea) >= 800;
}

TEST_F(TransferChatTest, TheChatShowsThePagesTextAndItsReplyReachesThePage)
{
    ASSERT_NO_FATAL_FAILURE(connectThePage());
    driver_->send(QStringLiteral("SEND hello from the page"));
    ASSERT_EQ(nextLine(), QStringLiteral("SENT")) << diagnostics();

    ASSERT_NO_FATAL_FAILURE(openTheChat(
        QStringLiteral("e2e-chat-received"), [](const QImage& chat) { return peerBubblePixels(chat) > 1500; }));

    ASSERT_TRUE(window().click(kChatInput.x(), kChatInput.y()));
    ASSERT_TRUE(ProgramWindow::type(QStringLiteral("reply from the chat"), QStringLiteral("Return")));
    driver_->send(QStringLiteral("EXPECT reply from the chat"));
    EXPECT_EQ(nextLine(), QStringLiteral("GOT")) << diagnostics();
    EXPECT_TRUE(chatShows(QStringLiteral("e2e-chat-replied"), [](const QImage& chat) {
        return ProgramWindow::pixelsOf(chat, kOwnBubble, kMessageArea) > 1500 && peerBubblePixels(chat) > 1500;
    })) << "both bubbles show";
}

// The page's upload is held after its first chunk, as a stalled network holds it, so that the
// running bubble stays on screen until it has been seen.
TEST_F(TransferChatTest, AFileThePageSendsShowsRunningThenCompletedAndIsStoredWhole)
{
    ASSERT_NO_FATAL_FAILURE(connectThePage());
    ASSERT_NO_FATAL_FAILURE(openTheChat(QStringLiteral("e2e-chat-empty")));

    // Six chunks, the last one short.
    const QString sent = test::writeFile(
        home_.path() + QStringLiteral("/outbox/page upload.bin"), test::randomBytes(5 * 1024 * 1024 + 4321));
    ASSERT_FALSE(sent.isEmpty());
    driver_->send(QStringLiteral("UPLOAD\t") + sent);
    ASSERT_EQ(nextLine(), QStringLiteral("HELD")) << diagnostics();
    EXPECT_TRUE(chatShows(QStringLiteral("e2e-chat-file-receiving"), showsRunningPeerFile))
        << "a running file bubble with its cancel control";

    driver_->send(QStringLiteral("RELEASE"));
    ASSERT_EQ(nextLine(), QStringLiteral("UPLOADED")) << diagnostics();
    EXPECT_TRUE(chatShows(QStringLiteral("e2e-chat-file-received"), showsCompletedPeerFile))
        << "the completed file's tile, no cancel control";

    const QString stored = test::fileNamedBelow(
        home_.path() + QStringLiteral("/Documents/Tavlimo/receive_files"), QStringLiteral("page upload.bin"));
    ASSERT_FALSE(stored.isEmpty()) << diagnostics();
    EXPECT_EQ(test::sha256Of(stored), test::sha256Of(sent));
}

// The file button opens the program's own picker; the user types the file's path into it and
// presses Enter, as in any file dialog.
TEST_F(TransferChatTest, AFilePickedInTheChatReachesThePageAsADownload)
{
    ASSERT_NO_FATAL_FAILURE(connectThePage());
    ASSERT_NO_FATAL_FAILURE(openTheChat(QStringLiteral("e2e-chat-empty")));

    const QString picked = test::writeFile(
        home_.path() + QStringLiteral("/outbox/from-the-chat.bin"), test::randomBytes(3 * 1024 * 1024 + 17));
    ASSERT_FALSE(picked.isEmpty());
    ASSERT_TRUE(window().click(kFileButton.x(), kFileButton.y()));
    ASSERT_TRUE(waitUntil([&] { return window().focusWindowTitled(QStringLiteral("Open")); }))
        << "no file dialog opened";
    ASSERT_TRUE(ProgramWindow::type(picked, QStringLiteral("Return")));

    driver_->send(QStringLiteral("DOWNLOAD"));
    EXPECT_EQ(nextLine(), QStringLiteral("DOWNLOADED\tfrom-the-chat.bin\t") + test::sha256Of(picked)) << diagnostics();
    EXPECT_TRUE(chatShows(QStringLiteral("e2e-chat-file-sent"), [](const QImage& chat) {
        return ProgramWindow::pixelsOf(chat, kOwnBubble, kMessageArea) > 1500;
    })) << "the sent file's bubble";
}

} // namespace
} // namespace tavlimo
