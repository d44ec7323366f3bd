// The desktop's link and file launchers against the real xdg-open and xdg-mime on a desktop of
// the test's own: what nothing can open is reported as not opened (no opener installed, no
// application and a browser that does not start), a mail link goes to a mail program and never
// to the browser xdg-open falls back to, and what an application is set up for reaches it.
#include "app/core/platform/file_launcher.h"
#include "app/core/platform/link_launcher.h"
#include "tests/support/desktop_handlers.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

const QString kPrivacyPage = QStringLiteral("https://example.invalid/tavlimo/privacy/");
const QString kMail = QStringLiteral("mailto:support@example.invalid?subject=Tavlimo%20App%20-%20Feedback");

bool launch(const QString& link) { return QCoro::waitFor(DesktopLinkLauncher().launch(QUrl(link), LaunchMode::platformDefault)); }

FileOpenResult openFile(const QString& path) { return QCoro::waitFor(DesktopFileLauncher().open(path)); }

QString writeFile(const QTemporaryDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("notes\n");
    return path;
}

TEST(DesktopOpener, WhatNothingCanOpenIsNotTakenForOpened)
{
    QTemporaryDir files;
    const QString notes = writeFile(files, QStringLiteral("notes.txt"));
    const std::pair<const char*, const char*> desktops[] = {
        {"no opener installed", "no desktop opener (xdg-open) is installed"},
        {"no application, and the browser does not start", "no application is set to open it"},
    };
    for (const auto& [desktop, reason] : desktops) {
        SCOPED_TRACE(desktop);
        test::DesktopHandlers handlers;
        ASSERT_TRUE(handlers.isValid());
        if (QLatin1String(desktop) == QLatin1String("no opener installed"))
            handlers.removeOpener();
        EXPECT_FALSE(launch(kPrivacyPage));
        EXPECT_FALSE(launch(kMail));
        const FileOpenResult result = openFile(notes);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.message, QLatin1String(reason));
    }
}

TEST(DesktopOpener, AMailLinkGoesToAMailProgramAndNeverToTheBrowser)
{
    test::DesktopHandlers handlers;
    ASSERT_TRUE(handlers.isValid());
    // xdg-open hands a link of a scheme without an application to the web browser.
    handlers.setUpBrowser(QStringLiteral("browser"));
    EXPECT_FALSE(launch(kMail)) << "no mail program is set up";
    EXPECT_TRUE(launch(kPrivacyPage));
    EXPECT_TRUE(test::waitUntil([&] { return !handlers.received(QStringLiteral("browser")).isEmpty(); }, 10000));
    EXPECT_EQ(handlers.received(QStringLiteral("browser")), QStringList{kPrivacyPage}) << "the mail link never reached it";

    handlers.setUp(QStringLiteral("mail"), QStringLiteral("x-scheme-handler/mailto"));
    EXPECT_TRUE(launch(kMail));
    EXPECT_TRUE(test::waitUntil([&] { return !handlers.received(QStringLiteral("mail")).isEmpty(); }, 10000));
    EXPECT_EQ(handlers.received(QStringLiteral("mail")), QStringList{kMail});
}

TEST(DesktopOpener, AFileOpensInTheApplicationSetUpForItsType)
{
    test::DesktopHandlers handlers;
    ASSERT_TRUE(handlers.isValid());
    handlers.setUp(QStringLiteral("viewer"), QStringLiteral("text/plain"));
    QTemporaryDir files;
    const QString notes = writeFile(files, QStringLiteral("notes.txt"));
    const FileOpenResult result = openFile(notes);
    EXPECT_TRUE(result.opened) << result.message.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !handlers.received(QStringLiteral("viewer")).isEmpty(); }, 10000));
    EXPECT_EQ(handlers.received(QStringLiteral("viewer")), QStringList{notes});

    const FileOpenResult gone = openFile(files.filePath(QStringLiteral("gone.txt")));
    EXPECT_FALSE(gone.opened);
    EXPECT_EQ(gone.message, QStringLiteral("No such file: gone.txt"));
}

} // namespace
} // namespace tavlimo
