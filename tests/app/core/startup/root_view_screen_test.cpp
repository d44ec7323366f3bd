// The root view as the user first sees it: the clipboard host around the empty home, in a
// window of the fixed size, with the home screen's state handed to the root view.
#include "app/core/startup/my_app_state.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/virtual_clock.h"

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>

namespace tavlimo {
namespace {

class RootViewScreenTest : public test::ScreenFixture {
protected:
    test::VirtualClock clock_;
    MyAppState state_{RootViewServices{}, clock_};
};

TEST_F(RootViewScreenTest, ShowsTheEmptyHomeAndGivesTheRootViewItsHandle)
{
    ASSERT_TRUE(load(QStringLiteral("MyApp.qml"), {{QStringLiteral("appState"), QVariant::fromValue(&state_)}}));
    QQuickItem* title = item(QStringLiteral("homeTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(QQmlProperty::read(title, QStringLiteral("text")).toString(), QStringLiteral("Tavlimo"));
    EXPECT_EQ(root()->width(), 393);
    EXPECT_EQ(root()->height(), 852);

    ASSERT_NE(state_.home(), nullptr);
    EXPECT_TRUE(state_.home()->mounted());
    state_.openClipboard();
    EXPECT_EQ(state_.home()->tab(), NavigationTab::clipboard);

    const QString path = shot(QStringLiteral("root-view"));
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(RootViewScreenTest, ControlsComeFromTheAppsOwnStyle)
{
    ASSERT_TRUE(load(QStringLiteral("MyApp.qml"), {{QStringLiteral("appState"), QVariant::fromValue(&state_)}}));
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
        test::QtMessageGuard inner;
        qWarning("qrc:/qt/qml/Tavlimo/Broken.qml:1: TypeError: Cannot read property 'x' of undefined");
        EXPECT_EQ(guard_.take().size(), 1);
    }
}

} // namespace
} // namespace tavlimo
