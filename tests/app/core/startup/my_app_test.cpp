// The root view in the runtime's window: titled, in the locale the state settles on, with
// the window handed to whoever shows application-wide dialogs.
#include "app/core/startup/my_app.h"
#include "app/l10n/app_localizations.h"
#include "runtime/engine.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/virtual_clock.h"

#include <QQuickView>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Returns "system", not a language, so the Japanese in this test comes from systemLanguage and the
// whole path of following the system is used.
QCoro::Task<QString> storedJapanese()
{
    co_return QStringLiteral("system");
}

TEST(MyAppTest, LoadsTheRootViewIntoTheRuntimesWindow)
{
    // Created before the engine, so that messages from loading the root view are caught as well;
    // they are taken at the end.
    test::QtMessageGuard guard;
    runtime::Engine engine;
    test::VirtualClock clock;
    RootViewServices services;
    services.languageCode = [] { return storedJapanese(); };
    services.systemLanguage = [] { return QStringLiteral("ja"); };
    QQuickWindow* dialogsWindow = nullptr;
    MyApp app(&engine, services, clock, [&](QQuickWindow* window) { dialogsWindow = window; });
    ASSERT_TRUE(app.start());
    EXPECT_EQ(engine.view()->title(), QStringLiteral("Tavlimo"));
    // The window is handed over during start(), before any event is drained, while the locale
    // needs the drain below because the stored code is read by a task.
    EXPECT_EQ(dialogsWindow, engine.view());
    test::drainEvents();
    EXPECT_EQ(app.state()->locale(), QStringLiteral("ja"));
    // The locale reaches QML as a property on the window. Reading it there and then asking for the
    // texts from the root object checks both ends.
    EXPECT_EQ(engine.view()->property(AppLocalizations::localeProperty).toString(), QStringLiteral("ja"));
    const AppLocalizations* texts = AppLocalizations::of(engine.view()->rootObject());
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts->localeName(), QStringLiteral("ja"));
    EXPECT_NE(app.state()->home(), nullptr);
    const QStringList warnings = guard.take();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace tavlimo
