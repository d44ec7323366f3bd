// The account pages in the real root view over the account session and the local account
// service: sign-in, registration and reset, the account page with sign-out and deletion, and
// the watcher's one dialog per sign-out that nobody asked for.
#include "app/features/account/account_session_watcher.h"
#include "app/features/common/overlay_layer.h"
#include "tests/support/app_screen_fixture.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QTest>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountService;
using Route = FakeAccountService::Route;

// The settings card takes its texts from this address: "anna" before the @ as the title and "A" as
// the initial.
const QString kEmail = QStringLiteral("anna@example.com");
const QString kPassword = QStringLiteral("correct horse battery");

// Lets the tests act on the pages as a user would and look at the window, the session and the
// service from outside. The helpers look up the top page anew on each call, because pages are
// pushed and replaced while a test runs, and a pointer kept from before may belong to a page that
// is gone.
class AccountScreensTest : public test::AppScreenFixture {
protected:
    FakeAccountService& service() { return screens_.account.service; }
    OrvantaAccountSession& session() { return screens_.account.session(); }

    // An account at the service, signed out on this device before the window opens.
    void haveAccount()
    {
        ASSERT_TRUE(screens_.account.registerAccount(kEmail, kPassword).ok());
        screens_.account.run(session().signOut());
        screens_.account.settle();
    }
    // Signs in through the session without a page. The account must exist already, so haveAccount
    // comes first.
    void signInDirectly()
    {
        ASSERT_TRUE(screens_.account.run(session().signIn(kEmail, kPassword)).ok());
        screens_.account.settle();
    }

    // A member of the last code request's body.
    QString sentCodeField(const char* name)
    {
        // No request, or a body without this member, gives an empty string, so a comparison with
        // the expected text fails cleanly.
        const auto request = service().lastRequest(Route::sendCode);
        return request ? json::toQString(request->json().value(name, std::string())) : QString();
    }

    QQuickItem* rootNavigator() const { return item(QStringLiteral("rootNavigator")); }
    // A depth of 1 means that the first page stands alone; each page pushed over the whole
    // application adds one.
    int rootDepth() const { return property(rootNavigator(), QStringLiteral("depth")).toInt(); }
    QQuickItem* topPage() const
    {
        return qvariant_cast<QQuickItem*>(property(rootNavigator(), QStringLiteral("currentItem")));
    }
    // Opens an account page on the root navigator, as the session watcher does.
    void openOnRoot(const QString& file, const QString& email = QString())
    {
        // The address is pasted into a single-quoted script string, so it must contain neither a
        // quote nor a backslash. An empty one leaves the property out, and the page opens with its
        // own default.
        const QString properties = email.isEmpty() ? QString() : QStringLiteral(", prefilledEmail: '%1'").arg(email);
        // The expression runs in the root item's context, where the names rootNavigator and
        // appState can be resolved.
        QQmlExpression open(qmlContext(root()), root(),
                            QStringLiteral("rootNavigator.push(Qt.resolvedUrl('qrc:/qt/qml/Tavlimo/%1'), "
                                           "{ services: appState.screens%2 })")
                                .arg(file, properties));
        open.evaluate();
        // A script error does not throw in C++; it shows only in hasError after the evaluation.
        ASSERT_FALSE(open.hasError()) << open.error().toString().toStdString();
        settle();
        // While the navigator is busy with a transition, clicks could miss the new page.
        ASSERT_TRUE(waitFor([&] { return !property(rootNavigator(), QStringLiteral("busy")).toBool(); }));
    }
    void waitForPage(const QString& objectName)
    {
        // The name alone is not enough: the page is current before its transition ends, so the
        // navigator must be idle as well.
        ASSERT_TRUE(waitFor([&] {
            return topPage() && topPage()->objectName() == objectName &&
                   !property(rootNavigator(), QStringLiteral("busy")).toBool();
        })) << "expected " << objectName.toStdString() << ", top is "
            << (topPage() ? topPage()->objectName().toStdString() : std::string("none"));
    }

    // Searches the top page only, because pages lower in the stack use the same names: the sign-in
    // and the registration page both have an emailField.
    QQuickItem* onTop(const QString& objectName) const { return itemIn(topPage(), objectName); }
    // Types into a field of the top page as the keyboard does.
    void type(const QString& field, const QString& text)
    {
        // A field's text input carries the field's name with "Input" added. Typing adds to the
        // text that is there and clears nothing.
        QQuickItem* input = onTop(field + QStringLiteral("Input"));
        ASSERT_NE(input, nullptr) << field.toStdString();
        input->forceActiveFocus();
        // Each character goes out as one Latin-1 key click, so the text must not hold characters
        // outside that set.
        for (const QChar character : text)
            QTest::keyClick(view(), character.toLatin1());
        settle();
    }
    QString fieldText(const QString& field) const
    {
        return property(onTop(field + QStringLiteral("Input")), QStringLiteral("text")).toString();
    }
    QString errorLine() const
    {
        // A hidden line counts as no error, even if it still holds the text of an earlier one.
        QQuickItem* line = onTop(QStringLiteral("accountErrorLine"));
        return line && line->isVisible() ? property(line, QStringLiteral("text")).toString() : QString();
    }
    bool usable(const QString& objectName) const
    {
        // A control that does not exist also counts as unusable.
        QQuickItem* control = onTop(objectName);
        return control && control->isEnabled();
    }
    // The object behind the top page that holds its values and does its work. Tests write to it or
    // invoke it where key strokes or clicks would add nothing.
    QObject* stateOf(const QString& objectName) const { return topPage()->findChild<QObject*>(objectName); }

    OverlayLayer* overlay() const { return qobject_cast<OverlayLayer*>(item(QStringLiteral("overlayLayer"))); }
    // Toasts are read from the overlay layer and not from a page, so they can be found after the
    // page that caused them has been replaced.
    QStringList toastTexts() const
    {
        QStringList texts;
        for (QQuickItem* toast : overlay()->toasts())
            texts << property(toast, QStringLiteral("text")).toString();
        return texts;
    }
    QObject* expiredDialog() const { return root()->findChild<QObject*>(QStringLiteral("sessionExpiredDialog")); }
    // The session-expired dialogs asked for so far; the last one must be on screen.
    int expiredDialogs()
    {
        // The count comes from the watcher's signal, so with no prompt this returns at once.
        // Callers therefore flush first, to let a late prompt arrive before they expect 0.
        if (prompts_ > 0)
            EXPECT_TRUE(waitFor([&] { return property(expiredDialog(), QStringLiteral("opened")).toBool(); }));
        return prompts_;
    }

    // Connected in the constructor, before a test can start the watcher, so that no prompt goes
    // uncounted.
    AccountScreensTest()
    {
        QObject::connect(&screens_.sessionWatcher, &AccountSessionWatcher::sessionExpiredPromptRequested,
                         [this] { ++prompts_; });
    }

    int prompts_ = 0;
    // The session's work runs over the loopback in real time.
    bool waitForIdle(const QString& stateName, const char* flag = "busy")
    {
        // The state is looked up on the top page at each poll, so this suits steps that keep the
        // page; where the page is replaced, the tests use waitForPage. The flag is "busy" for a
        // submit, "sending" for a code request and "deleting" for a deletion.
        return waitFor([&] { return !property(stateOf(stateName), QString::fromLatin1(flag)).toBool(); });
    }
};

TEST_F(AccountScreensTest, SignInAsksForBothFieldsTestsTheAddressAndReportsEachOutcome)
{
    haveAccount();
    ASSERT_TRUE(loadApp());
    openOnRoot(QStringLiteral("AccountLoginScreen.qml"));
    waitForPage(QStringLiteral("accountLoginScreen"));
    shot(QStringLiteral("account-login-en"));

    EXPECT_FALSE(usable(QStringLiteral("loginButton")));
    type(QStringLiteral("emailField"), QStringLiteral("   "));
    type(QStringLiteral("passwordField"), QStringLiteral("x"));
    EXPECT_FALSE(usable(QStringLiteral("loginButton"))) << "an e-mail of blanks only";

    // A malformed address is refused without a request.
    type(QStringLiteral("emailField"), QStringLiteral("anna@example"));
    // The button only asks for two filled fields; whether the address is well formed is decided
    // when it is pressed.
    ASSERT_TRUE(usable(QStringLiteral("loginButton")));
    click(onTop(QStringLiteral("loginButton")));
    EXPECT_EQ(errorLine(), QStringLiteral("Please enter a valid email address"));
    // Prelogin is the first request of a sign-in, so a count of 0 shows that the address was
    // refused on the device.
    EXPECT_EQ(service().requestCount(Route::prelogin), 0);
    type(QStringLiteral("emailField"), QStringLiteral(".com "));
    EXPECT_EQ(errorLine(), QString()) << "typing removes the error line";

    // Failures read through the table; each is reported by its kind's name.
    const std::tuple<test::HttpReply, QString, QString> failures[] = {
        {test::HttpReply::error(429, QStringLiteral("rate_limited")), QStringLiteral("rateLimited"),
         QStringLiteral("Too many attempts. Please try again later")},
        {test::HttpReply::error(503, QStringLiteral("maintenance")), QStringLiteral("server"),
         QStringLiteral("Network error. Check your connection and try again")},
    };
    // Each planned reply serves one request. The text follows the table and not the kind's name:
    // 503 is reported as "server", but the user reads the network message.
    for (const auto& [reply, kind, text] : failures) {
        service().failNext(Route::prelogin, reply);
        click(onTop(QStringLiteral("loginButton")));
        ASSERT_TRUE(waitForIdle(QStringLiteral("accountLoginState")));
        EXPECT_EQ(errorLine(), text);
        // The next line takes the last entry, which an empty list does not have.
        ASSERT_FALSE(screens_.loginResults.empty());
        EXPECT_EQ(screens_.loginResults.back(), std::make_pair(std::optional<QString>(kind), false));
    }
    // No failure is planned this time: the service itself refuses the password "x" typed above.
    click(onTop(QStringLiteral("loginButton")));
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountLoginState")));
    EXPECT_EQ(errorLine(), QStringLiteral("Incorrect email or password"));
    EXPECT_EQ(fieldText(QStringLiteral("emailField")), QStringLiteral("   anna@example.com "))
        << "the fields keep what was typed";
    shot(QStringLiteral("account-login-failed-en"));

    // The right password: signed in, the account page in the sign-in page's place.
    const int depth = rootDepth();
    // Typing would add to the old "x", so both the input and the state behind it are emptied
    // first.
    onTop(QStringLiteral("passwordFieldInput"))->setProperty("text", QString());
    QQmlProperty::write(stateOf(QStringLiteral("accountLoginState")), QStringLiteral("password"), QString());
    type(QStringLiteral("passwordField"), kPassword);
    click(onTop(QStringLiteral("loginButton")));
    waitForPage(QStringLiteral("accountScreen"));
    EXPECT_EQ(rootDepth(), depth) << "replaced, not pushed";
    EXPECT_TRUE(session().isSignedIn());
    // No failure kind together with true stands for a successful sign-in.
    EXPECT_EQ(screens_.loginResults.back(), std::make_pair(std::optional<QString>(), true));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Signed in"))) << "the toast outlives the sign-in page";
    EXPECT_EQ(property(onTop(QStringLiteral("emailRow")), QStringLiteral("detail")).toString(), kEmail);
}

TEST_F(AccountScreensTest, RegistrationBoundsThePasswordCountsDownAndLandsOnTheAccountPage)
{
    ASSERT_TRUE(loadApp());
    openOnRoot(QStringLiteral("AccountLoginScreen.qml"));
    waitForPage(QStringLiteral("accountLoginScreen"));
    // The blanks around the address must be gone when the registration page takes it over.
    type(QStringLiteral("emailField"), QStringLiteral("  new@example.com  "));
    click(onTop(QStringLiteral("registerButton")));
    waitForPage(QStringLiteral("accountRegisterScreen"));
    EXPECT_EQ(fieldText(QStringLiteral("emailField")), QStringLiteral("new@example.com")) << "the trimmed e-mail";
    EXPECT_TRUE(onTop(QStringLiteral("registerExtras"))->isVisible());

    // The code: digits only, at most six.
    type(QStringLiteral("codeField"), QStringLiteral("13a5 79x0123"));
    // The digits typed are 1 3 5 7 9 0 1 2 3; the letters and the blank are dropped, and
    // everything after the sixth digit is cut.
    EXPECT_EQ(fieldText(QStringLiteral("codeField")), QStringLiteral("135790"));

    // The e-mailed code, then 60 seconds before another may be asked for.
    click(onTop(QStringLiteral("sendCodeButton")));
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountRegisterState"), "sending"));
    EXPECT_EQ(service().requestCount(Route::sendCode), 1);
    EXPECT_EQ(sentCodeField("purpose"), QStringLiteral("register"));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Verification code sent. Check your email")));
    EXPECT_EQ(property(onTop(QStringLiteral("sendCodeButton")), QStringLiteral("text")).toString(),
              QStringLiteral("Resend (60s)"));
    EXPECT_FALSE(usable(QStringLiteral("sendCodeButton")));
    // The countdown follows the fixture's clock, so no real time passes: 60 - 1 = 59, then 59 - 58
    // = 1, and the last second brings back the plain label and the button.
    advance(1s);
    EXPECT_EQ(property(onTop(QStringLiteral("sendCodeButton")), QStringLiteral("text")).toString(),
              QStringLiteral("Resend (59s)"));
    advance(58s);
    EXPECT_EQ(property(onTop(QStringLiteral("sendCodeButton")), QStringLiteral("text")).toString(),
              QStringLiteral("Resend (1s)"));
    advance(1s);
    EXPECT_EQ(property(onTop(QStringLiteral("sendCodeButton")), QStringLiteral("text")).toString(),
              QStringLiteral("Resend"));
    EXPECT_TRUE(usable(QStringLiteral("sendCodeButton")));

    // 7 and 129 characters are refused without a request; 128 reach the service.
    for (int length : {7, 129}) {
        // These lengths lie just outside the allowed 8 to 128. The password is written to the
        // state directly, which spares up to 129 key clicks.
        QQmlProperty::write(stateOf(QStringLiteral("accountRegisterState")), QStringLiteral("password"),
                            QString(length, QLatin1Char('p')));
        click(onTop(QStringLiteral("submitButton")));
        EXPECT_EQ(errorLine(), QStringLiteral("Password must be 8–128 characters")) << length;
    }
    EXPECT_EQ(service().requestCount(Route::registerAccount), 0);
    // The planned refusal proves that 128 characters passed the length check, since this error can
    // only come from the service's reply.
    service().failNext(Route::registerAccount, test::HttpReply::error(400, QStringLiteral("invalid_code")));
    QQmlProperty::write(stateOf(QStringLiteral("accountRegisterState")), QStringLiteral("password"),
                        QString(128, QLatin1Char('p')));
    click(onTop(QStringLiteral("submitButton")));
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountRegisterState")));
    EXPECT_EQ(service().requestCount(Route::registerAccount), 1);
    EXPECT_EQ(errorLine(), QStringLiteral("Invalid or expired verification code"));
    shot(QStringLiteral("account-register-en"));

    // 8 characters and the right code: signed in, the account page right above the first page.
    QQmlProperty::write(stateOf(QStringLiteral("accountRegisterState")), QStringLiteral("password"),
                        QStringLiteral("eightchr"));
    // The code field still holds 135790 from above; only the password has changed since the
    // refused attempt.
    click(onTop(QStringLiteral("submitButton")));
    waitForPage(QStringLiteral("accountScreen"));
    // The first page and the account page make two; both the sign-in and the registration page
    // have left the stack.
    EXPECT_EQ(rootDepth(), 2) << "the sign-in page went as well";
    EXPECT_TRUE(session().isSignedIn());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Account created")));
}

TEST_F(AccountScreensTest, ResetHandsTheEmailBackToTheSignInPage)
{
    haveAccount();
    ASSERT_TRUE(loadApp());
    openOnRoot(QStringLiteral("AccountLoginScreen.qml"));
    waitForPage(QStringLiteral("accountLoginScreen"));
    click(onTop(QStringLiteral("forgotPasswordButton")));
    waitForPage(QStringLiteral("accountRegisterScreen"));
    // Registration and reset share one page, and these extras are part of what tells the two
    // apart.
    EXPECT_FALSE(onTop(QStringLiteral("registerExtras"))->isVisible()) << "no brand note, agreement or sign-in link";
    EXPECT_EQ(property(topPage(), QStringLiteral("title")).toString(), QStringLiteral("Reset Password"));

    type(QStringLiteral("emailField"), kEmail);
    click(onTop(QStringLiteral("sendCodeButton")));
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountRegisterState"), "sending"));
    // The purpose in the request is what makes the service treat this as a reset and not as a
    // registration.
    EXPECT_EQ(sentCodeField("purpose"),
              QStringLiteral("reset_password"));
    type(QStringLiteral("codeField"), FakeAccountService::kCode);
    type(QStringLiteral("passwordField"), QStringLiteral("a brand new password"));
    shot(QStringLiteral("account-reset-en"));
    click(onTop(QStringLiteral("submitButton")));
    waitForPage(QStringLiteral("accountLoginScreen"));
    // The sign-in page was opened without an address, so this one must have come from the reset
    // page.
    EXPECT_EQ(fieldText(QStringLiteral("emailField")), kEmail);
    EXPECT_FALSE(session().isSignedIn()) << "a reset does not sign in";
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Password reset. Sign in with your new password")));
}

TEST_F(AccountScreensTest, TheAccountPageCopiesTheWholeIdStoresAutoConnectAndSignsOutWithoutAPrompt)
{
    haveAccount();
    // Set before signing in, so that the profile the session receives already carries this id.
    service().account(kEmail)->accountId = QStringLiteral("acc_12345");
    signInDirectly();
    ASSERT_TRUE(loadApp());
    // With the watcher running a prompt would be possible, which gives the final count of 0 its
    // meaning.
    screens_.sessionWatcher.ensureStarted();
    openOnRoot(QStringLiteral("AccountScreen.qml"));
    waitForPage(QStringLiteral("accountScreen"));
    flush();
    shot(QStringLiteral("account-page-en"));

    const QString id = session().state().profile()->accountId();
    // Nine characters are one more than the row shows, so the cut is visible: "acc_1234…" in the
    // row, "acc_12345" on the clipboard.
    ASSERT_EQ(id.size(), 9);
    EXPECT_EQ(property(onTop(QStringLiteral("accountIdRow")), QStringLiteral("detail")).toString(),
              id.left(8) + QStringLiteral("…"));
    click(onTop(QStringLiteral("accountIdRow")));
    flush();
    EXPECT_EQ(screens_.copied, QStringList{id});
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Account ID copied")));

    QQuickItem* autoConnect = onTop(QStringLiteral("autoConnectSwitch"));
    ASSERT_TRUE(autoConnect->isEnabled()) << "usable once the stored value is read";
    EXPECT_TRUE(property(autoConnect, QStringLiteral("checked")).toBool());
    click(autoConnect);
    flush();
    // One click must reach three places: the stored setting, the recorded toggle and the switch
    // itself.
    EXPECT_FALSE(QCoro::waitFor(screens_.settings.accountAutoConnect()));
    EXPECT_EQ(screens_.autoConnectToggles, std::vector<bool>{false});
    EXPECT_FALSE(property(autoConnect, QStringLiteral("checked")).toBool());

    click(onTop(QStringLiteral("signOutRow")));
    settle();
    // The sheet is looked up among the page's child objects and not among its visual items, since
    // a popup is not drawn inside the page.
    QObject* sheet = topPage()->findChild<QObject*>(QStringLiteral("signOutSheet"));
    ASSERT_NE(sheet, nullptr);
    // The sheet opens with a transition; the screenshot and the choice need it fully open.
    ASSERT_TRUE(waitFor([&] { return property(sheet, QStringLiteral("opened")).toBool(); }));
    shot(QStringLiteral("account-signout-sheet-en"));
    // Sends the signal for the entry with index 0, as choosing it would; closing the sheet is a
    // separate step.
    QMetaObject::invokeMethod(sheet, "triggered", Q_ARG(int, 0));
    QMetaObject::invokeMethod(sheet, "close");
    // Leaving the page and ending the session may finish in either order, so both are awaited
    // together.
    ASSERT_TRUE(waitFor([&] { return rootDepth() == 1 && !session().isSignedIn(); }));
    flush();
    EXPECT_EQ(expiredDialogs(), 0) << "the user's own sign-out is not announced";
}

TEST_F(AccountScreensTest, DeletionWaitsForSixDigitsAndIsNotFollowedByAnExpiryPrompt)
{
    haveAccount();
    signInDirectly();
    ASSERT_TRUE(loadApp());
    // The watcher must run here too, or the missing prompt at the end would prove nothing.
    screens_.sessionWatcher.ensureStarted();
    openOnRoot(QStringLiteral("AccountScreen.qml"));
    waitForPage(QStringLiteral("accountScreen"));
    click(onTop(QStringLiteral("deleteAccountRow")));
    waitForPage(QStringLiteral("accountDeleteScreen"));

    click(onTop(QStringLiteral("sendCodeButton")));
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountDeleteState"), "sending"));
    EXPECT_EQ(sentCodeField("purpose"),
              QStringLiteral("delete_account"));
    // Nothing was typed for the address on this page; it comes from the signed-in account.
    EXPECT_EQ(sentCodeField("email"), kEmail);
    EXPECT_EQ(property(onTop(QStringLiteral("sendCodeButton")), QStringLiteral("text")).toString(),
              QStringLiteral("Resend (60s)"));

    type(QStringLiteral("codeField"), QStringLiteral("11111"));
    EXPECT_FALSE(usable(QStringLiteral("deleteButton"))) << "five digits";
    // The key adds a sixth digit to the five already there.
    type(QStringLiteral("codeField"), QStringLiteral("1"));
    ASSERT_TRUE(usable(QStringLiteral("deleteButton"))) << "the sixth";
    shot(QStringLiteral("account-delete-en"));

    // Cancelling the confirmation changes nothing.
    QObject* confirmation = root()->findChild<QObject*>(QStringLiteral("deleteConfirmation"));
    click(onTop(QStringLiteral("deleteButton")));
    ASSERT_TRUE(waitFor([&] { return property(confirmation, QStringLiteral("opened")).toBool(); }));
    // Closing the confirmation without choosing its action is how a user cancels.
    QMetaObject::invokeMethod(confirmation, "close");
    settle();
    EXPECT_EQ(service().requestCount(Route::deleteMe), 0);
    EXPECT_EQ(fieldText(QStringLiteral("codeField")), QStringLiteral("111111"));

    // A wrong code: its text, the page stays.
    QMetaObject::invokeMethod(stateOf(QStringLiteral("accountDeleteState")), "deleteAccount");
    // The deletion was started on the state directly, past the confirmation. The service does not
    // accept 111111, so the request fails.
    ASSERT_TRUE(waitForIdle(QStringLiteral("accountDeleteState"), "deleting"));
    EXPECT_EQ(errorLine(), QStringLiteral("Invalid or expired verification code"));
    EXPECT_TRUE(session().isSignedIn());
    // If the mark for a sign-out by the user stayed set after a failure, the next unexpected
    // sign-out would pass in silence.
    EXPECT_FALSE(screens_.sessionWatcher.userInitiated()) << "a failed deletion leaves expiries announced";

    // Replaces the whole code in the state, where typing would only add to the six digits already
    // there.
    QQmlProperty::write(stateOf(QStringLiteral("accountDeleteState")), QStringLiteral("code"), FakeAccountService::kCode);
    QMetaObject::invokeMethod(stateOf(QStringLiteral("accountDeleteState")), "deleteAccount");
    ASSERT_TRUE(waitFor([&] { return rootDepth() == 1 && !session().isSignedIn(); }));
    flush();
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Account deleted")));
    EXPECT_EQ(expiredDialogs(), 0) << "no \"session expired\" after \"account deleted\"";
    // The service no longer knows the account, so the deletion took effect there and not just on
    // this device.
    EXPECT_EQ(service().account(kEmail), nullptr);
}

TEST_F(AccountScreensTest, OneExpiryDialogPerUnexpectedSignOutWhoseSignInOpensThePrefilledPage)
{
    haveAccount();
    signInDirectly();
    ASSERT_TRUE(loadApp());
    // Ends the session directly and not through the account page, so nothing marks it as the
    // user's own wish. Only the watcher, not yet started, could turn it into a prompt.
    screens_.account.run(session().signOut());
    flush();
    EXPECT_EQ(expiredDialogs(), 0) << "nothing before the watcher starts";

    // A fresh sign-in is needed first: a sign-out can only be unexpected if there was a session.
    signInDirectly();
    showTab(NavigationTab::devices); // the device list starts the watcher
    screens_.account.run(session().signOut());
    flush();
    EXPECT_EQ(expiredDialogs(), 1);
    shot(QStringLiteral("account-session-expired-en"));
    // The session is signed out already, so this one must not raise a second prompt.
    screens_.account.run(session().signOut());
    flush();
    EXPECT_EQ(expiredDialogs(), 1) << "one dialog between two sign-ins";

    // The dialog's action with index 1 leads to the sign-in page.
    QMetaObject::invokeMethod(expiredDialog(), "actionTriggered", Q_ARG(int, 1));
    QMetaObject::invokeMethod(expiredDialog(), "close");
    waitForPage(QStringLiteral("accountLoginScreen"));
    EXPECT_EQ(rootDepth(), 2) << "over the whole application, tabs included";
    // The session has ended, yet its address is carried over into the new page.
    EXPECT_EQ(fieldText(QStringLiteral("emailField")), kEmail);
}

TEST_F(AccountScreensTest, TheSettingsCardLeadsToSignInAndThenShowsTheAccount)
{
    haveAccount();
    ASSERT_TRUE(loadApp());
    showTab(NavigationTab::settings);
    QQuickItem* card = visibleItem(QStringLiteral("accountEntryCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(screens_.sessionWatcher.started()) << "the card starts the watcher";
    EXPECT_EQ(property(item(QStringLiteral("accountCardTitle")), QStringLiteral("text")).toString(),
              QStringLiteral("Sign in with Orvanta account"));

    click(card);
    // The page opens in the stack of the settings tab, where topPage and the helpers built on it
    // do not look, so it is found by its visibility.
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("accountLoginScreen")) != nullptr; }));
    settle();
    QQuickItem* login = visibleItem(QStringLiteral("accountLoginScreen"));
    EXPECT_EQ(property(itemIn(login, QStringLiteral("emailFieldInput")), QStringLiteral("text")).toString(), QString())
        << "no e-mail prefilled from the card";
    // For the same reason the state is searched below this page and not through stateOf.
    QObject* loginState = login->findChild<QObject*>(QStringLiteral("accountLoginState"));
    QQmlProperty::write(loginState, QStringLiteral("email"), kEmail);
    QQmlProperty::write(loginState, QStringLiteral("password"), kPassword);
    QMetaObject::invokeMethod(loginState, "submit");
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("accountScreen")) != nullptr; }));
    // The root navigator still holds only its first page, although two pages were opened one after
    // the other.
    EXPECT_EQ(rootDepth(), 1) << "inside the settings tab, not over it";

    QMetaObject::invokeMethod(item(QStringLiteral("settingsStack")), "goBack");
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("settingsScreen")) != nullptr; }));
    flush();
    // After the way back the card has to follow the session: the initial, the part before the @
    // and the whole address all come from the account just signed in.
    EXPECT_EQ(property(item(QStringLiteral("accountInitial")), QStringLiteral("text")).toString(), QStringLiteral("A"));
    EXPECT_EQ(property(item(QStringLiteral("accountCardTitle")), QStringLiteral("text")).toString(), QStringLiteral("anna"));
    EXPECT_EQ(property(item(QStringLiteral("accountCardSubtitle")), QStringLiteral("text")).toString(), kEmail);
    shot(QStringLiteral("account-settings-card-en"));
}

TEST_F(AccountScreensTest, ScreenshotsInGerman)
{
    haveAccount();
    ASSERT_TRUE(loadApp());
    state_.changeLocale(QStringLiteral("de"));
    // The window has a locale property of its own, which is brought in line with the state before
    // the pages open.
    view()->setProperty(AppLocalizations::localeProperty, state_.effectiveLocale());
    flush();
    openOnRoot(QStringLiteral("AccountLoginScreen.qml"), kEmail);
    waitForPage(QStringLiteral("accountLoginScreen"));
    // Compared with the translation table and not with a fixed text, so a reworded translation
    // does not break the test.
    EXPECT_EQ(property(topPage(), QStringLiteral("title")).toString(),
              AppLocalizations::lookup(u"de").accountLoginTitle());
    shot(QStringLiteral("account-login-de"));
    click(onTop(QStringLiteral("registerButton")));
    waitForPage(QStringLiteral("accountRegisterScreen"));
    shot(QStringLiteral("account-register-de"));

    // Signs in behind the open registration page; the account page is then pushed above it, and
    // onTop sees only that one.
    signInDirectly();
    openOnRoot(QStringLiteral("AccountScreen.qml"));
    waitForPage(QStringLiteral("accountScreen"));
    shot(QStringLiteral("account-page-de"));
    click(onTop(QStringLiteral("deleteAccountRow")));
    waitForPage(QStringLiteral("accountDeleteScreen"));
    shot(QStringLiteral("account-delete-de"));
}

} // namespace
} // namespace tavlimo
