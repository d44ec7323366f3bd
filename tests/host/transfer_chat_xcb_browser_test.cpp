// The chat as a user sees it in the real program: a browser it trusts (Debian's Chromium
// running the browser client) sends a text, the user opens the browser's chat from the device
// list, sees the text in a peer bubble, types a reply into the chat's input and presses Enter,
// and the reply reaches the page. Clicks and keys go through the X server; the window is
// grabbed from it.
#include "tests/support/browser_driver.h"
#include "tests/support/program_window.h"
#include "tests/support/trusted_browser_program_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using test::ProgramWindow;
using test::waitUntil;

// Where the views put things in the 393 × 852 window: the first device row, and the chat's
// input field.
constexpr QPoint kFirstDeviceRow{196, 164};
constexpr QPoint kChatInput{220, 770};
// The fills of a peer's text bubble and of this device's own.
const QColor kPeerBubble{0xE8, 0xE8, 0xED};
const QColor kOwnBubble{0x00, 0x7A, 0xFF};

class TransferChatTest : public test::TrustedBrowserProgramFixture {};

TEST_F(TransferChatTest, TheChatShowsThePagesTextAndItsReplyReachesThePage)
{
    test::BrowserDriver driver(QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/host/drive_chatting_browser.mjs"),
                               {pageAddress(), browser_.stored()});
    ASSERT_EQ(driver.nextLine(), QStringLiteral("CONNECTED")) << driver.diagnostics().toStdString()
                                                               << app_->output().toStdString();
    ASSERT_TRUE(app_->waitFor(QStringLiteral("在连接页面检测到新设备，切换到设备列表页面"))) << app_->output().toStdString();

    driver.send(QStringLiteral("SEND hello from the page"));
    ASSERT_EQ(driver.nextLine(), QStringLiteral("SENT")) << driver.diagnostics().toStdString();

    ASSERT_TRUE(waitUntil([&] {
        window().click(kFirstDeviceRow.x(), kFirstDeviceRow.y());
        return app_->waitFor(QStringLiteral("Opening chat window with device: "), 1000);
    })) << app_->output().toStdString();
    QImage chat;
    EXPECT_TRUE(waitUntil([&] {
        chat = grab(QStringLiteral("e2e-chat-received"));
        return ProgramWindow::pixelsOf(chat, kPeerBubble) > 1500;
    })) << "the page's text shows in a peer bubble";

    ASSERT_TRUE(window().click(kChatInput.x(), kChatInput.y()));
    ASSERT_TRUE(ProgramWindow::type(QStringLiteral("reply from the chat"), QStringLiteral("Return")));
    driver.send(QStringLiteral("EXPECT reply from the chat"));
    EXPECT_EQ(driver.nextLine(), QStringLiteral("GOT")) << driver.diagnostics().toStdString()
                                                         << app_->output().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        chat = grab(QStringLiteral("e2e-chat-replied"));
        return ProgramWindow::pixelsOf(chat, kOwnBubble) > 1500 && ProgramWindow::pixelsOf(chat, kPeerBubble) > 1500;
    })) << "both bubbles show";
}

} // namespace
} // namespace tavlimo
