#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavlimo::test {

// Records every warning, critical and fatal message Qt prints (QML errors included) while it
// lives; messages still reach the previous handler.
class QtMessageGuard {
public:
    QtMessageGuard();
    ~QtMessageGuard();
    QtMessageGuard(const QtMessageGuard&) = delete;
    QtMessageGuard& operator=(const QtMessageGuard&) = delete;

    QStringList take();
    // A message that matches the pattern once is expected and not reported.
    void allowOnce(const QString& regularExpression);
};

// The item itself or the first item below it with this objectName (delegates and open popups
// included, which QObject::findChild does not reliably reach).
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// Loads one screen (a QML file of the Tavlimo module) offscreen, fails the test on any QML or
// Qt warning, and writes screenshots under <build>/screenshots/.
class ScreenFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // Shows `qmlFile` (e.g. "MyApp.qml") at the given size; false (with the errors added to the
    // test's failures) when it does not load.
    bool load(const QString& qmlFile, const QVariantMap& initialProperties, QSize size = QSize(393, 852));
    // The same for a view written in the test (it imports Tavlimo like any view).
    bool loadSource(const QByteArray& qml, const QVariantMap& initialProperties, QSize size = QSize(393, 852));
    void resize(QSize size);
    QQuickView* view() const { return view_.get(); }
    QQuickItem* root() const { return view_ ? view_->rootObject() : nullptr; }
    // The first item below the root with this objectName (delegates and popups included).
    QQuickItem* item(const QString& objectName) const;
    // The first item below `parent` with this objectName.
    static QQuickItem* itemIn(QQuickItem* parent, const QString& objectName);
    // A QML property of an object (grouped ones too, "swipe.position"); invalid without the object.
    static QVariant property(QObject* object, const QString& name);
    // Every item below the root with this objectName.
    QList<QQuickItem*> items(const QString& objectName) const;
    // The first one that is visible on screen (its own and every ancestor's visibility).
    QQuickItem* visibleItem(const QString& objectName) const;

    // Clicks, drags and keys go to the window at the item's scene position, after the scene has
    // been laid out.
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
    // Drags from the item's centre by `dx` in steps, as a finger (or a mouse) swipes.
    void drag(QQuickItem* item, qreal dx, qreal dy = 0);
    void key(Qt::Key key);
    // Lets queued events, deferred deletions and pending polishes run, and the transitions of
    // navigation stacks finish.
    void settle();
    // Runs the event loop until `condition` holds, for what moves in real time on screen (a
    // swipe's snap, a page transition); false when a generous bound passed first.
    bool waitFor(const std::function<bool()>& condition);

    // Saves the window as <build>/screenshots/<name>.png and returns the path.
    QString shot(const QString& name);

    static QString screenshotDir();

    QtMessageGuard guard_;

private:
    bool show(QSize size);

    std::unique_ptr<QQuickView> view_;
};

} // namespace tavlimo::test
