// The files tab on screen inside the real root view: the received side first, the switch to
// the sent side, a row's preview (an image, a document, a file that cannot be opened), and the
// empty state.
#include "tests/support/app_screen_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Drives the files page through the loaded app with real clicks, finding items by object name.
// Files are put into the fixture's folders first, then openFiles() loads the app, switches to the
// tab and waits until the list has replaced its loading sign. The tests then click rows or buttons
// and wait for the item that should appear. A replaceable launcher result stands for the desktop,
// so opening a file can be counted or made to fail.
class FileManagerScreenTest : public test::AppScreenFixture {
protected:
    // Opens the files tab and waits for the index and the list.
    void openFiles()
    {
        ASSERT_TRUE(loadApp());
        showTab(NavigationTab::fileManager);
        // The index scans on a worker; the list loads on the turn after its first frame.
        ASSERT_TRUE(waitFor([this] {
            screens_.settle();
            return visibleItem(QStringLiteral("fileListTab")) && !visibleItem(QStringLiteral("fileListLoading"));
        }));
        flush();
    }
    QQuickItem* row(const QString& name) const { return visibleItem(QStringLiteral("fileRow_") + name); }
    QString text(const QString& objectName) const
    {
        return property(visibleItem(objectName), QStringLiteral("text")).toString();
    }
};

TEST_F(FileManagerScreenTest, TheReceivedSideListsWhatArrivedAndARowOpensItsPreview)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0x00, 0x7a, 0xff));
    // The file is stored empty to get its path, and the picture is then saved over it, with the
    // PNG format taken from the suffix. This comes before openFiles(), so the first scan finds the
    // finished image.
    const QString image = screens_.storeFile(false, QStringLiteral("t1"), QStringLiteral("sky.png"), {});
    ASSERT_TRUE(picture.save(image));
    screens_.storeFile(false, QStringLiteral("t2"), QStringLiteral("notes.md"), QByteArray(2048, 'n'));
    screens_.storeFile(false, QStringLiteral("t3"), QStringLiteral("setup.dmg"), QByteArray(10, 'd'));
    screens_.storeFile(true, QStringLiteral("t4"), QStringLiteral("sent.txt"), QByteArray(5, 's'));

    openFiles();
    ASSERT_NE(row(QStringLiteral("sky.png")), nullptr);
    EXPECT_NE(row(QStringLiteral("notes.md")), nullptr);
    EXPECT_EQ(row(QStringLiteral("sent.txt")), nullptr) << "the page opens on the received side";
    QStringList icons;
    // The names are collected from all the icons and searched as a set, so the check does not
    // depend on the order of the rows.
    for (QQuickItem* icon : items(QStringLiteral("fileKindIcon")))
        icons << property(icon, QStringLiteral("name")).toString();
    EXPECT_TRUE(icons.contains(QStringLiteral("photo"))) << icons.join(u' ').toStdString();
    shot(QStringLiteral("file-manager"));

    click(row(QStringLiteral("notes.md")));
    ASSERT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("simplePreview")) != nullptr; }));
    // notes.md holds 2048 bytes, and 2048 / 1024 gives the 2.00 KB expected here.
    EXPECT_EQ(text(QStringLiteral("simplePreviewInfo")), QStringLiteral("Document, Size: 2.00 KB"))
        << text(QStringLiteral("simplePreviewInfo")).toStdString();
    EXPECT_EQ(property(visibleItem(QStringLiteral("simplePreviewIcon")), QStringLiteral("name")).toString(),
              QStringLiteral("document"));
    click(visibleItem(QStringLiteral("openWithExternalApp")));
    flush();
    // The fixture's launcher records the request, so the count shows that one click made exactly
    // one attempt to open the file.
    EXPECT_EQ(screens_.launcher.opened.size(), 1);
    shot(QStringLiteral("file-preview-document"));
}

TEST_F(FileManagerScreenTest, AnImageShowsInTheViewerAndAFileTheDesktopCannotOpenSaysWhy)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0xff, 0x95, 0x00));
    const QString image = screens_.storeFile(false, QStringLiteral("t1"), QStringLiteral("sunset.png"), {});
    ASSERT_TRUE(picture.save(image));
    openFiles();
    click(row(QStringLiteral("sunset.png")));
    ASSERT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("previewImage")) != nullptr; }));
    shot(QStringLiteral("file-preview-image"));

    // The failure has to be in place before the open call below, which reads it as the outcome of
    // the attempt.
    screens_.launcher.result = {false, QStringLiteral("no application for this type")};
    // The dialog is looked up as a plain object because it is still closed, and its opened
    // property is compared before and after the attempt.
    QObject* dialog = root()->findChild<QObject*>(QStringLiteral("openFailedDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(property(dialog, QStringLiteral("opened")).toBool());
    // The page's state is called by method name, so this part of the test needs no button in the
    // image viewer.
    QMetaObject::invokeMethod(root()->findChild<QObject*>(QStringLiteral("filePreviewState")), "openWithExternalApp");
    flush();
    EXPECT_TRUE(waitFor([&] { return property(dialog, QStringLiteral("opened")).toBool(); }));
    EXPECT_TRUE(property(dialog, QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("no application for this type")));
}

TEST_F(FileManagerScreenTest, AnEmptySideOffersToConnectAndToRefresh)
{
    openFiles();
    EXPECT_NE(visibleItem(QStringLiteral("fileListEmpty")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("fileToolbar")), nullptr);
    EXPECT_EQ(text(QStringLiteral("fileEmptyTitle")), QStringLiteral("No received files yet"));
    // The file arrives after the scan, so the list can show it only once the refresh button has
    // started another one.
    screens_.storeFile(false, QStringLiteral("t9"), QStringLiteral("late.txt"), "late");
    click(visibleItem(QStringLiteral("fileEmptyRefresh")));
    ASSERT_TRUE(waitFor([this] { return row(QStringLiteral("late.txt")) != nullptr; }));
    // The toolbar is hidden on an empty side and comes back with the first row. Its menu button
    // can therefore be clicked only from here on.
    EXPECT_NE(visibleItem(QStringLiteral("fileToolbar")), nullptr);

    click(visibleItem(QStringLiteral("fileMoreButton")));
    flush();
    shot(QStringLiteral("file-manager-more-menu"));
}

} // namespace
} // namespace tavlimo
