// Every view of the module compiles: a type or property misspelt in a view that no screen
// test happens to show fails here, with the engine's own message.
#include "app/features/common/icon.h"
#include "tests/support/screen_fixture.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>

namespace tavlimo {
namespace {

TEST(ViewsCompileTest, EveryViewOfTheModuleCompiles)
{
    test::QtMessageGuard guard;
    // Also keeps the application library (and with it the module's resources) linked in.
    ASSERT_TRUE(Icon::exists(QStringLiteral("phone")));
    QQuickStyle::setStyle(QStringLiteral("TavlimoStyle"));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The module's own list of its views: "TypeName 1.0 File.qml" lines.
    QFile qmldir(QStringLiteral(":/qt/qml/Tavlimo/qmldir"));
    ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly));
    QStringList views;
    for (const QByteArray& line : qmldir.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (!words.isEmpty() && words.last().endsWith(".qml"))
            views << QString::fromUtf8(words.last());
    }
    ASSERT_GT(views.size(), 20);
    for (const QString& view : views) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/") + view));
        EXPECT_TRUE(component.isReady()) << view.toStdString() << ": " << component.errorString().toStdString();
    }
    EXPECT_TRUE(guard.take().isEmpty());
}

} // namespace
} // namespace tavlimo
