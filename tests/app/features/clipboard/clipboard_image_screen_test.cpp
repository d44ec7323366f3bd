// Image records in the real root view over two real controllers against the local relay: the
// inline picture is held only while it may be seen, and the viewer, bound to the account and
// device it opened for, is invalidated for good by the background and by a sign-out.
#include "app/l10n/app_localizations.h"
#include "tests/support/clipboard_screen_fixture.h"

#include <QBuffer>
#include <QPainter>
#include <QQmlProperty>

namespace tavlimo {
namespace {

using runtime::AppLifecycleState;

const AppLocalizations& english()
{
    return AppLocalizations::lookup(u"en");
}

// A picture with something to see on the screenshots, as a PNG file.
QByteArray colouredPng(int width, int height)
{
    // A QImage made from a size starts with undefined pixels, so the first fill has to cover the
    // whole picture. Orange then takes the top left quarter and green the bottom right; at 96 by
    // 54 each is 48 by 27.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0x00, 0x7a, 0xff));
    painter.fillRect(QRect(0, 0, width / 2, height / 2), QColor(0xff, 0x95, 0x00));
    painter.fillRect(QRect(width / 2, height / 2, width / 2, height / 2), QColor(0x34, 0xc7, 0x59));
    // Painting has to be finished before the image is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name from which Qt could derive it.
    image.save(&buffer, "PNG");
    return png;
}

// phoneSendsAnImage() has to run first in a test: it sets the record id from which the other
// helpers build their item names.
class ClipboardImageScreenTest : public test::ClipboardScreenFixture {
protected:
    // The phone sends an image, which the laptop fetches ahead into its cache.
    void phoneSendsAnImage()
    {
        ASSERT_TRUE(enable(*laptop));
        ASSERT_TRUE(enable(*phone));
        ASSERT_EQ(phone->run(phone->controller().sendImage(colouredPng(96, 54))), std::optional<bool>(true));
        ASSERT_TRUE(laptop->run(controller().refresh()));
        // The empty check comes first, so first() is not called on an empty list. Waiting for
        // localImage() as well means that the picture's bytes are already on the laptop when a
        // test opens the tab.
        ASSERT_TRUE(waitFor([&] {
            return !controller().history().isEmpty() && controller().history().first().contentType == u"image" &&
                   controller().localImage(controller().history().first().id).has_value();
        }));
        imageId_ = controller().history().first().id;
    }
    // Searches with item() and not visibleItem(), and returns null when the record has no inline
    // image.
    QObject* inlineState()
    {
        QQuickItem* inlineImage = item(QStringLiteral("recordImage_") + imageId_);
        return inlineImage ? inlineImage->findChild<QObject*>(QStringLiteral("recordImageState")) : nullptr;
    }
    // Returns null unless a viewer is visible. It is looked up on each call, so no pointer to a
    // closed viewer is kept.
    QObject* viewerState()
    {
        QQuickItem* viewer = visibleItem(QStringLiteral("clipboardImageViewer"));
        return viewer ? viewer->findChild<QObject*>(QStringLiteral("clipboardImageViewerState")) : nullptr;
    }
    // A null object reads as false, just like a property that is false. An expected false
    // therefore also holds when the item is gone; an expected true proves that the state object
    // exists.
    static bool read(QObject* object, const char* name)
    {
        return object && QQmlProperty::read(object, QString::fromLatin1(name)).toBool();
    }
    // The flush lets the screens react before the caller checks, so the tests read the new state
    // directly instead of waiting for it.
    void announce(AppLifecycleState state)
    {
        screens_.announce(state);
        flush();
    }
    // A tap on the inline picture opens the viewer, which loads after its first frame.
    void openViewer()
    {
        click(visibleItem(QStringLiteral("recordImage_") + imageId_));
        ASSERT_TRUE(waitFor([&] { return read(viewerState(), "hasPicture"); }));
        flush();
    }

    QString imageId_;
};

TEST_F(ClipboardImageScreenTest, TheInlinePictureIsWipedInTheBackgroundAndReadAgainOnReturn)
{
    phoneSendsAnImage();
    ASSERT_TRUE(openClipboardTab());
    ASSERT_TRUE(waitFor([&] { return read(inlineState(), "hasPicture"); }));
    // The picture sent is 96 pixels wide, so 720 shows that the inline image is scaled up. The
    // viewer test expects 96 for the same picture.
    EXPECT_EQ(QQmlProperty::read(inlineState(), QStringLiteral("picture")).value<QImage>().width(), 720)
        << "decoded at 720 pixels across, whatever its own size";
    EXPECT_NE(visibleItem(QStringLiteral("recordPicture")), nullptr);
    shot(QStringLiteral("clipboard-inline-image-en"));

    // The states come in steps to find the one that wipes: the picture outlasts Inactive, and
    // Hidden drops both the decoded picture and the bytes behind it.
    announce(AppLifecycleState::Inactive);
    EXPECT_TRUE(read(inlineState(), "hasPicture")) << "inactive still shows the window";
    announce(AppLifecycleState::Hidden);
    EXPECT_FALSE(read(inlineState(), "hasPicture"));
    EXPECT_FALSE(read(inlineState(), "holdsBytes")) << "the bytes are let go as well";
    EXPECT_NE(visibleItem(QStringLiteral("recordImagePlaceholder")), nullptr);
    announce(AppLifecycleState::Resumed);
    EXPECT_TRUE(read(inlineState(), "hasPicture")) << "read again from the local cache";

    // Pausing keeps the history visible; signing out hides it and wipes the picture.
    ASSERT_TRUE(laptop->run(laptop->account().signOut()));
    // The controller learns of the sign-out on its own, so the test waits until its account id is
    // gone before looking at the picture.
    ASSERT_TRUE(waitFor([&] { return !controller().accountId(); }));
    flush();
    EXPECT_FALSE(read(inlineState(), "holdsBytes"));
}

TEST_F(ClipboardImageScreenTest, TheViewerShowsThePictureUntilTheApplicationLeavesTheForeground)
{
    phoneSendsAnImage();
    ASSERT_TRUE(openClipboardTab());
    ASSERT_TRUE(waitFor([&] { return read(inlineState(), "hasPicture"); }));
    openViewer();
    EXPECT_TRUE(read(viewerState(), "copyEnabled"));
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardImageViewer")), QStringLiteral("title")).toString(),
              english().clipboardJustNow());
    EXPECT_EQ(QQmlProperty::read(viewerState(), QStringLiteral("picture")).value<QImage>().width(), 96)
        << "the viewer decodes the whole picture";
    shot(QStringLiteral("clipboard-image-viewer-en"));

    // The viewer is stricter than the inline picture, which outlasts this same state: Inactive
    // alone is enough to end it.
    announce(AppLifecycleState::Inactive);
    EXPECT_TRUE(read(viewerState(), "invalidated")) << "anything but resumed";
    EXPECT_FALSE(read(viewerState(), "holdsBytes"));
    EXPECT_FALSE(read(viewerState(), "copyEnabled"));
    // The account is still signed in here, so the message is the connection status. After a
    // sign-out the same item shows the sign-in prompt instead.
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("viewerMessage")), QStringLiteral("text")).toString(),
              english().clipboardStateConnected()) << "the status text";
    announce(AppLifecycleState::Resumed);
    EXPECT_TRUE(read(viewerState(), "invalidated")) << "for good";
    EXPECT_FALSE(read(viewerState(), "hasPicture"));
    // Calls load directly, without going through the screen. Even with the application resumed and
    // the image still cached, an invalidated viewer has to ignore it.
    QMetaObject::invokeMethod(viewerState(), "load");
    flush();
    EXPECT_FALSE(read(viewerState(), "hasPicture")) << "it never loads again";
}

TEST_F(ClipboardImageScreenTest, AViewerOpenedUnderOneAccountStaysInvalidatedAfterSigningBackIn)
{
    phoneSendsAnImage();
    ASSERT_TRUE(openClipboardTab());
    ASSERT_TRUE(waitFor([&] { return read(inlineState(), "hasPicture"); }));
    openViewer();

    ASSERT_TRUE(laptop->run(laptop->account().signOut()));
    ASSERT_TRUE(waitFor([&] { return read(viewerState(), "invalidated"); }));
    EXPECT_FALSE(read(viewerState(), "holdsBytes"));
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("viewerMessage")), QStringLiteral("text")).toString(),
              english().clipboardSignInPrompt());

    // With sync enabled again and the history refreshed, the viewer that stayed open must still
    // not recover: its invalidation is not undone by a new sign-in.
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    flush();
    EXPECT_TRUE(read(viewerState(), "invalidated"));
    EXPECT_FALSE(read(viewerState(), "hasPicture")) << "the user opens the image anew";
}

TEST_F(ClipboardImageScreenTest, GermanViewerScreenshot)
{
    phoneSendsAnImage();
    ASSERT_TRUE(openClipboardTab());
    // The language changes before the viewer is opened, so the inline picture is shot in German
    // and the viewer is built with German texts from the start.
    state_.changeLocale(QStringLiteral("de"));
    flush();
    ASSERT_TRUE(waitFor([&] { return read(inlineState(), "hasPicture"); }));
    shot(QStringLiteral("clipboard-inline-image-de"));
    openViewer();
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("viewerCopy")), QStringLiteral("text")).toString(),
              AppLocalizations::lookup(u"de").clipboardCopy());
    shot(QStringLiteral("clipboard-image-viewer-de"));
}

} // namespace
} // namespace tavlimo
