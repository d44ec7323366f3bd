// Every screen of the program in each of its eight languages, in the real root view at the
// window's width of 393: no text is drawn over another, none runs outside its row, and none
// is cut with an ellipsis except the names in lists. Each screen is written to
// <build>/screenshots/<language>-<screen>.png on the way.
#include "app/core/models/trusted_device.h"
#include "app/features/transfer/transfer_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/core/utils/base64.h"
#include "tests/support/clipboard_screen_fixture.h"
#include "tests/support/text_layout_audit.h"

#include <QQmlProperty>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Walks through the program in one language per test run and audits the texts of the screens it
// reaches. A test seeds its data first, then loads the program and sets the language, and from
// there moves with visit(), visitPopup(), back() and showTab(). Each stop ends in audit(), which
// takes a screenshot and reports layout faults. The id "phone" ties the parts together: the seeded
// device, the chat messages and the row and screen names looked up in the chat test all use it.
const QString kPeer = QStringLiteral("phone");
const QString kEmail = QStringLiteral("anna@example.com");
const QString kPassword = QStringLiteral("correct horse battery");

// The names that the design cuts when they do not fit: what a user named, a peer sent or a
// directory lists. A file bubble's line ends in the file's name ("Sending: name"), which is
// where its cut falls.
const QSet<QString> kNamesThatMayElide{
    QStringLiteral("deviceName"),     QStringLiteral("trustedDeviceName"), QStringLiteral("fileRowName"),
    QStringLiteral("recordText"),     QStringLiteral("deviceTitle"),       QStringLiteral("appName"),
    QStringLiteral("fileBubbleName"), QStringLiteral("fileBubbleContent"),
};

// Combines the clipboard fixture, which brings the program and its paired devices, with a language
// code as the test parameter.
class ScreensInEveryLanguage : public test::ClipboardScreenFixture, public ::testing::WithParamInterface<const char*> {
protected:
    QString language() const { return QString::fromLatin1(GetParam()); }

    // Switches the running program to the tested language. The closing check compares the
    // effective locale, so a fallback to another language cannot pass unnoticed and have the wrong
    // texts audited.
    void speak()
    {
        state_.changeLocale(language());
        // The view takes the effective locale, which follows from changeLocale(), so the two calls
        // have to stay in this order.
        view()->setProperty(AppLocalizations::localeProperty, state_.effectiveLocale());
        flush();
        ASSERT_EQ(state_.effectiveLocale(), language());
    }
    // Loads the program and then sets its language. It returns false when either fails, so callers
    // wrap it in ASSERT_TRUE.
    bool start()
    {
        if (!loadApp())
            return false;
        speak();
        // A failed ASSERT inside speak() leaves only that function, so the failure has to be asked
        // for here to reach the caller.
        return !HasFatalFailure();
    }

    // Writes the window as it stands and fails on every fault of its texts, at every scroll
    // position of its scrolling views.
    void audit(const QString& screen)
    {
        // Lets pending changes reach the view first, so that the picture and the measured texts
        // show the same state.
        flush();
        // The language leads the name, as in "de-home", so runs in different languages do not
        // overwrite each other's pictures.
        shot(language() + u'-' + screen);
        // The auditor receives flush() as a callback so that the view can be brought up to date
        // while it scrolls.
        const QStringList faults =
            test::TextLayoutAudit(kNamesThatMayElide).faultsWhileScrolling(view(), [this] { flush(); });
        // An EXPECT rather than an ASSERT: a fault on one screen is recorded and the walk goes on
        // to the remaining ones.
        EXPECT_TRUE(faults.isEmpty()) << language().toStdString() << " " << screen.toStdString() << ":\n  "
                                      << faults.join(QStringLiteral("\n  ")).toStdString();
    }

    // A popup in Qt Quick Controls is a QObject and not an item, so it is found by object name
    // from the root instead of through visibleItem().
    bool opened(const QString& popup) const
    {
        return property(root()->findChild<QObject*>(popup), QStringLiteral("opened")).toBool();
    }
    // Taps the item, waits until `shown` (a page) is on screen and audits it as `screen`.
    bool visit(const QString& tapped, const QString& shown, const QString& screen)
    {
        click(visibleItem(tapped));
        if (!waitFor([&] { return visibleItem(shown) != nullptr; }))
            return false;
        audit(screen);
        return true;
    }
    // The same for a popup, which is closed again.
    bool visitPopup(const QString& tapped, const QString& popup, const QString& screen)
    {
        click(visibleItem(tapped));
        // "opened" turns true only after the enter transition has ended, so the audit does not
        // measure a popup that is still moving or fading in.
        if (!waitFor([&] { return opened(popup); }))
            return false;
        audit(screen);
        QObject* shown = root()->findChild<QObject*>(popup);
        QMetaObject::invokeMethod(shown, "close");
        // Until its exit transition ends, its dim still takes the taps.
        const bool closed = waitFor([&] { return !property(shown, QStringLiteral("visible")).toBool(); });
        flush();
        return closed;
    }
    // Takes the stack's name because the settings, files and clipboard pages are each left through
    // a stack of their own.
    void back(const QString& stack)
    {
        QMetaObject::invokeMethod(item(stack), "goBack");
        flush();
    }

    // Seeds three different rows: a connected phone, a browser without a device type, and a
    // disconnected laptop last seen 7200 seconds, or two hours, ago.
    void seedDevices()
    {
        screens_.put({.id = kPeer, .name = QStringLiteral("Pixel 8 Pro"), .web = false,
                      .deviceType = QStringLiteral("android"), .lastSeen = screens_.clock.now()});
        screens_.put({.id = QStringLiteral("browser"), .name = QStringLiteral("Chrome on Linux"),
                      .lastSeen = screens_.clock.now()});
        screens_.put({.id = QStringLiteral("laptop"), .name = QStringLiteral("Anna's MacBook Pro"), .connected = false,
                      .web = false, .deviceType = QStringLiteral("macos"), .lastSeen = screens_.clock.now().addSecs(-7200)});
    }
    // Seeds four trusted devices and moves the clock on after each, so that their ages differ. At
    // the end chrome is 2 h 6 min 30 s old, macbook 6 min 30 s, old 1 min 30 s and newchrome 30 s.
    // The entries also vary in source, in having an address and in having a signing key.
    void seedTrust()
    {
        // The crypto service has to be ready before devices are trusted, so the test blocks on it
        // here.
        QCoro::waitFor(screens_.crypto.ensureReady());
        const auto trust = [this](const QString& id, const QString& name, const QString& type, bool signing,
                                  const QString& source, std::optional<QString> ip) {
            // The key is 32 bytes of the id's first letter, for example 32 times "c" for chrome.
            // The four ids start with c, m, o and n, so their keys differ; a new entry needs an
            // unused first letter and an id that is not empty.
            const QString key = base64::encode(QByteArray(32, id[0].toLatin1()));
            // The same key doubles as the signing key when one is wanted. With signing false, as
            // for old, the device is stored without one.
            QCoro::waitFor(screens_.trustedDevices.trustDevice(id, name, type, key,
                                                               signing ? std::optional<QString>(key) : std::nullopt,
                                                               source, std::nullopt, std::move(ip)));
            QCoro::waitFor(screens_.trustedDevices.updateLastConnected(id, std::nullopt));
        };
        trust(QStringLiteral("chrome"), QStringLiteral("Chrome on Linux"), QStringLiteral("web"), true,
              TrustedDevice::kSourceManual, QStringLiteral("192.168.1.40"));
        screens_.clock.advance(2h);
        trust(QStringLiteral("macbook"), QStringLiteral("Anna's MacBook Pro"), QStringLiteral("macbook"), true,
              TrustedDevice::kSourceAccount, std::nullopt);
        screens_.clock.advance(5min);
        trust(QStringLiteral("old"), QStringLiteral("Firefox on Windows"), QStringLiteral("web"), false,
              TrustedDevice::kSourceManual, QStringLiteral("192.168.1.41"));
        screens_.clock.advance(1min);
        // The same browser again under a new identity: two cards of one name.
        trust(QStringLiteral("newchrome"), QStringLiteral("Chrome on Linux"), QStringLiteral("web"), true,
              TrustedDevice::kSourceManual, QStringLiteral("192.168.1.40"));
        screens_.clock.advance(30s);
    }
    // One name is long enough to strain a row and the sizes differ. The first test taps notes.md
    // by name, so that file has to stay.
    void seedFiles()
    {
        screens_.storeFile(false, QStringLiteral("t1"), QStringLiteral("holiday-photos-2024-summer-lake.zip"),
                           QByteArray(4096, 'z'));
        screens_.storeFile(false, QStringLiteral("t2"), QStringLiteral("notes.md"), QByteArray(2048, 'n'));
        screens_.storeFile(true, QStringLiteral("t3"), QStringLiteral("report.pdf"), QByteArray(512, 'r'));
    }
    // Seeds the four kinds of bubble to be measured: a received text, a sent text, a file transfer
    // in progress and a failed one. The texts are 30 minutes and one minute old.
    void seedChat()
    {
        const QString own = screens_.server.deviceId();
        screens_.messages.addMessage(MessageModel(QStringLiteral("m1"), kPeer, own, QStringLiteral("Here is the report"),
                                                  MessageType::text, screens_.clock.now().addSecs(-1800)));
        screens_.messages.addMessage(MessageModel(QStringLiteral("m2"), own, kPeer, QStringLiteral("Thanks!"),
                                                  MessageType::text, screens_.clock.now().addSecs(-60)));
        const MessageModel running = MessageModel::createFileMessage(
            QStringLiteral("quarterly-report.pdf"), 4 << 20, QStringLiteral("/nowhere/quarterly-report.pdf"), own, kPeer,
            QStringLiteral("t_run"), screens_.clock);
        // The copy carries the progress, so the copy is what gets added. It stands at 42 percent
        // of 4 MiB (4 << 20 bytes) with a speed of 1572864, which is 1.5 MiB.
        screens_.messages.addMessage(running.copyWithProgressAndSpeed(0.42, 1572864, 125));
        const MessageModel failed = MessageModel::createFileMessage(
            QStringLiteral("archive.zip"), 9000, QStringLiteral("/nowhere/archive.zip"), own, kPeer, QStringLiteral("t_fail"),
            screens_.clock);
        screens_.messages.addMessage(failed.copyWithStatus(FileMessageStatus::failed));
    }
    // Pushes a page by its file name instead of tapping a control, then waits until its item is
    // visible. Arguments to a function written in QML are passed as QVariant, and the second one
    // is left empty here.
    void pushClipboardPage(const QString& file, const QString& shown)
    {
        QMetaObject::invokeMethod(item(QStringLiteral("clipboardHomeScreen")), "push", Q_ARG(QVariant, file),
                                  Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitFor([&] { return visibleItem(shown) != nullptr; })) << shown.toStdString();
    }
};

TEST_P(ScreensInEveryLanguage, TheTabsAndTheSettingsPagesFit)
{
    seedDevices();
    seedTrust();
    seedFiles();
    ASSERT_TRUE(laptop->start());
    ASSERT_TRUE(start());

    showTab(NavigationTab::devices);
    audit(QStringLiteral("home"));
    showTab(NavigationTab::connection);
    audit(QStringLiteral("connection"));
    showTab(NavigationTab::clipboard);
    audit(QStringLiteral("clipboard-signed-out"));
    showTab(NavigationTab::fileManager);
    // The list loads asynchronously, so each poll settles pending work first. Waiting for the
    // loading item to go as well keeps a half-loaded page out of the audit.
    ASSERT_TRUE(waitFor([this] {
        screens_.settle();
        return visibleItem(QStringLiteral("fileListTab")) && !visibleItem(QStringLiteral("fileListLoading"));
    }));
    audit(QStringLiteral("files"));
    ASSERT_TRUE(visit(QStringLiteral("fileRow_notes.md"), QStringLiteral("simplePreview"), QStringLiteral("file-preview")));
    back(QStringLiteral("filesStack"));

    showTab(NavigationTab::settings);
    audit(QStringLiteral("settings"));
    // visitPopup() closes what it opened, so no back() follows, and the next row can be tapped
    // straight away.
    ASSERT_TRUE(visitPopup(QStringLiteral("languageRow"), QStringLiteral("languageSheet"), QStringLiteral("language-sheet")));
    ASSERT_TRUE(visitPopup(QStringLiteral("portRow"), QStringLiteral("portDialog"), QStringLiteral("port-settings")));
    ASSERT_TRUE(visit(QStringLiteral("trustedDevicesRow"), QStringLiteral("trustedDevicesScreen"),
                      QStringLiteral("trusted-devices")));
    // This button belongs to the trusted devices page, which is still open from the visit above;
    // back() comes only after its dialog is closed.
    ASSERT_TRUE(visitPopup(QStringLiteral("removeAllButton"), QStringLiteral("trustConfirmation"),
                           QStringLiteral("trusted-devices-remove-all")));
    back(QStringLiteral("settingsStack"));
    ASSERT_TRUE(visit(QStringLiteral("contactRow"), QStringLiteral("contactUsScreen"), QStringLiteral("contact")));
    back(QStringLiteral("settingsStack"));
    ASSERT_TRUE(visit(QStringLiteral("orvantaAppsRow"), QStringLiteral("appRow_tavlimo"), QStringLiteral("maker-apps")));
    back(QStringLiteral("settingsStack"));

    ASSERT_TRUE(visit(QStringLiteral("accountEntryCard"), QStringLiteral("accountLoginScreen"), QStringLiteral("sign-in")));
    // Opened from the sign-in page, which stays beneath it. Going back returns there, where the
    // button for the password reset is found.
    ASSERT_TRUE(visit(QStringLiteral("registerButton"), QStringLiteral("accountRegisterScreen"), QStringLiteral("sign-up")));
    back(QStringLiteral("settingsStack"));
    // Sign-up and password reset share one screen name. Without the back() before it, the wait
    // would already be met by the sign-up page.
    ASSERT_TRUE(visit(QStringLiteral("forgotPasswordButton"), QStringLiteral("accountRegisterScreen"),
                      QStringLiteral("password-reset")));
}

TEST_P(ScreensInEveryLanguage, TheServerStatesAndTheEmptyPagesFit)
{
    // The message mixes English, Chinese and a port range whatever the tested language is, so the
    // error page is measured with foreign text in it. It is set before the error state is
    // published.
    screens_.server.errorMessage = QStringLiteral("Exception: 端口 5151-5160 都被占用");
    ASSERT_TRUE(start());
    screens_.server.publish(ServerState::error);
    flush();
    // The details are unfolded before the audit so that the long message itself is measured.
    click(visibleItem(QStringLiteral("errorDetailsToggle")));
    audit(QStringLiteral("connection-error"));
    // The states are published one after another to the same view, so each audit also covers the
    // change from the state before it.
    screens_.server.publish(ServerState::stopping);
    audit(QStringLiteral("connection-stopping"));
    screens_.server.publish(ServerState::waitingForNetwork);
    audit(QStringLiteral("connection-waiting-for-network"));
    // Nothing was seeded in this test, so the device list shows its empty page.
    showTab(NavigationTab::devices);
    audit(QStringLiteral("home-empty"));
}

TEST_P(ScreensInEveryLanguage, TheChatAndTheAccountPagesFit)
{
    seedDevices();
    seedChat();
    // Registering before the program is loaded makes the account card lead to the account page; in
    // the first test, without an account, the same card leads to sign-in.
    ASSERT_TRUE(screens_.account.registerAccount(kEmail, kPassword).ok());
    screens_.account.settle();
    ASSERT_TRUE(start());

    showTab(NavigationTab::devices);
    click(visibleItem(QStringLiteral("deviceRow_") + kPeer));
    flush();
    // Moves the time on by the chat's history wait, so that the audit does not catch the page
    // while it is still waiting.
    advance(TransferScreenState::kHistoryWait);
    ASSERT_NE(visibleItem(QStringLiteral("transferScreen_") + kPeer), nullptr);
    audit(QStringLiteral("chat"));

    showTab(NavigationTab::settings);
    ASSERT_TRUE(visit(QStringLiteral("accountEntryCard"), QStringLiteral("accountScreen"), QStringLiteral("account")));
    // The delete row sits on the account page, so this visit depends on the one before it.
    ASSERT_TRUE(visit(QStringLiteral("deleteAccountRow"), QStringLiteral("accountDeleteScreen"),
                      QStringLiteral("account-delete")));
}

TEST_P(ScreensInEveryLanguage, TheClipboardPagesFit)
{
    // Both devices need the clipboard enabled before the phone can send and the laptop can
    // receive.
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(enable(*phone));
    // A short sentence and a long address without spaces, which gives the layout no word gap to
    // break at.
    for (const QString& text : {QStringLiteral("Meeting at 10:30 in room B"),
                                QStringLiteral("https://example.com/a/long/address/that/does/not/fit/on/one/line")})
        ASSERT_EQ(phone->run(phone->controller().sendText(text)), std::optional<bool>(true));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    // Both texts must have arrived before the page is opened, or the audit would measure a shorter
    // history.
    ASSERT_TRUE(test::waitUntil([&] { return controller().history().size() == 2; }));
    ASSERT_TRUE(openClipboardTab());
    // This test opens the program through openClipboardTab() and not start(), so the language has
    // to be set separately before the first audit.
    speak();

    audit(QStringLiteral("clipboard"));
    pushClipboardPage(QStringLiteral("ClipboardHistoryScreen.qml"), QStringLiteral("clipboardHistoryScreen"));
    audit(QStringLiteral("clipboard-history"));
    back(QStringLiteral("clipboardStack"));
    pushClipboardPage(QStringLiteral("ClipboardManualSendScreen.qml"), QStringLiteral("clipboardManualSendScreen"));
    audit(QStringLiteral("clipboard-manual-send"));
    back(QStringLiteral("clipboardStack"));
    // The page before it was left with back(), so this one again lies directly on the clipboard
    // home screen.
    pushClipboardPage(QStringLiteral("ClipboardOriginScreen.qml"), QStringLiteral("clipboardOriginScreen"));
    audit(QStringLiteral("clipboard-server"));
}

// One program run per language and group: the Controls style is chosen once per process.
INSTANTIATE_TEST_SUITE_P(Languages, ScreensInEveryLanguage,
                         ::testing::Values("en", "zh", "ja", "ko", "es", "fr", "de", "pt"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace tavlimo
