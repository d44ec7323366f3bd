// The root view as the user first sees it: the clipboard host around the home shell on the
// root navigator, in a window of the fixed size, with the home screen's state handed to the
// root view; the notice while encryption is unavailable; the navigator observer releasing the
// background services when the root navigator loses its last page.
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_for_failure.h"

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>

namespace tavlimo {
namespace {

class RootViewScreenTest : public test::AppScreenFixture {
protected:
    bool loadRootView() { return loadApp(); }
};

TEST_F(RootViewScreenTest, ShowsTheHomeShellAndGivesTheRootViewItsHandle)
{
    ASSERT_TRUE(loadRootView());
    EXPECT_EQ(root()->width(), 393);
    EXPECT_EQ(root()->height(), 852);
    EXPECT_NE(visibleItem(QStringLiteral("connectionScreen")), nullptr) << "the shell opens on the connection page";
    EXPECT_NE(visibleItem(QStringLiteral("bottomTabBar")), nullptr);

    // Loading the view must have attached the home already; the assertion keeps the lines below
    // from using a null pointer.
    ASSERT_NE(state_.home(), nullptr);
    EXPECT_TRUE(state_.home()->mounted());
    state_.openClipboard();
    EXPECT_EQ(state_.home()->tab(), NavigationTab::clipboard);

    const QString path = shot(QStringLiteral("root-view"));
    EXPECT_TRUE(QFileInfo::exists(path));
    // This fixture's root view has no key service, so the notice has nothing to report and must
    // stay hidden although the item exists.
    EXPECT_FALSE(item(QStringLiteral("encryptionUnavailableNotice"))->isVisible()) << "no notice without a key service";
}

TEST_F(RootViewScreenTest, TheShellSpeaksTheLanguageOfTheRootView)
{
    ASSERT_TRUE(loadRootView());
    // The language is switched on the window after loading, not through the state, so the texts
    // below only match if items already on screen follow the property.
    view()->setProperty(AppLocalizations::localeProperty, QStringLiteral("zh"));
    flush();
    const AppLocalizations& chinese = AppLocalizations::lookup(u"zh");
    EXPECT_EQ(property(visibleItem(QStringLiteral("tabBarItem0")), QStringLiteral("text")).toString(), chinese.devicesTab());
    EXPECT_EQ(property(visibleItem(QStringLiteral("connectionScreen")), QStringLiteral("title")).toString(),
              chinese.connectionInfoTitle());
    // The status text is put together from two translated parts and the port, so both the word for
    // running and the sentence around it have to be Chinese.
    EXPECT_EQ(property(visibleItem(QStringLiteral("statusText")), QStringLiteral("text")).toString(),
              chinese.serverStatusPort(chinese.running(), QStringLiteral("5151")));
    shot(QStringLiteral("root-view-zh"));
}

TEST_F(RootViewScreenTest, ControlsComeFromTheAppsOwnStyle)
{
    ASSERT_TRUE(loadRootView());
    // Built on the view's own engine, so the plain QtQuick.Controls import resolves to the same
    // style as in the app. A Switch of 51 by 31 is how that style is recognised.
    QQmlComponent component(view()->engine());
    component.setData("import QtQuick\nimport QtQuick.Controls\nSwitch { checked: true }", QUrl());
    std::unique_ptr<QObject> control(component.create());
    ASSERT_NE(control, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(QQmlProperty::read(control.get(), QStringLiteral("implicitWidth")).toInt(), 51);
    EXPECT_EQ(QQmlProperty::read(control.get(), QStringLiteral("implicitHeight")).toInt(), 31);
}

TEST_F(RootViewScreenTest, TheGuardCatchesQmlWarnings)
{
    {
        // A second guard is active while the warning is printed, yet the message must still reach
        // the fixture's guard. take() hands it over there.
        test::QtMessageGuard inner;
        qWarning("qrc:/qt/qml/Tavlimo/Broken.qml:1: TypeError: Cannot read property 'x' of undefined");
        EXPECT_EQ(guard_.take().size(), 1);
    }
}

TEST_F(RootViewScreenTest, TheRootNavigatorLosingItsLastPageReleasesTheBackgroundServices)
{
    test::LogCapture logs;
    ASSERT_TRUE(loadRootView());
    QQuickItem* navigator = item(QStringLiteral("rootNavigator"));
    ASSERT_NE(navigator, nullptr);
    // Empties the navigator by calling its QML method by name. The release must then happen
    // exactly once, along with the log line for it.
    QMetaObject::invokeMethod(navigator, "clear");
    settle();
    EXPECT_EQ(backgroundReleases_, 1);
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("检测到可能的应用退出事件，执行资源清理")));
}

// The root view over a real key service whose keychain cannot be read at start.
class RootViewWithLockedKeychainTest : public test::ScreenFixture {
protected:
    // Static because it runs in the initialiser of state_, while the fixture is still being built.
    // Only the address of the key service is passed on, so keys_ has to outlive the state.
    static RootViewServices withKeys(CryptoService& keys)
    {
        RootViewServices services;
        services.keys = &keys;
        return services;
    }

    // The order of these members matters: keys_ is built from the three above it and state_ from
    // keys_ and the clock, and they are destroyed in the opposite order. Moving one up would hand
    // over an object that does not exist yet.
    test::VirtualClock clock_;
    MemorySecureStore keychain_;
    MemoryPreferenceStore preferences_;
    CryptoService keys_{keychain_, preferences_, clock_};
    MyAppState state_{withKeys(keys_), clock_};
};

TEST_F(RootViewWithLockedKeychainTest, SaysEncryptionIsUnavailableWhileTheDeviceHoldsNoKeys)
{
    // Set before the first use of the keys, so ensureReady() fails and the view is loaded over a
    // service that holds none.
    keychain_.unavailable = true;
    EXPECT_TRUE(test::waitForFailure(keys_.ensureReady()));
    ASSERT_TRUE(load(QStringLiteral("MyApp.qml"), {{QStringLiteral("appState"), QVariant::fromValue(&state_)}}));

    QQuickItem* notice = item(QStringLiteral("encryptionUnavailableNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(QQmlProperty::read(item(QStringLiteral("encryptionUnavailableText")), QStringLiteral("text")).toString(),
              state_.localizations()->encryptionUnavailable());
    // A visible item of zero height would show nothing, so the height is checked as well as the
    // flag.
    EXPECT_GT(notice->height(), 0);
    shot(QStringLiteral("root-view-encryption-unavailable"));

    // The keyring answers again: the next key exchange loads the keys and the notice goes.
    keychain_.unavailable = false;
    // Blocks until the task has finished. The view is not loaded again, so the same notice item
    // has to follow the key service by itself.
    EXPECT_TRUE(QCoro::waitFor(keys_.ensureOwnKeys()));
    EXPECT_FALSE(notice->isVisible());
}

} // namespace
} // namespace tavlimo
