#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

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
    QQuickView* view() const { return view_.get(); }
    QQuickItem* root() const { return view_ ? view_->rootObject() : nullptr; }
    // The first item below the root with this objectName (delegates and popups included).
    QQuickItem* item(const QString& objectName) const;
    // Saves the window as <build>/screenshots/<name>.png and returns the path.
    QString shot(const QString& name);

    static QString screenshotDir();

    QtMessageGuard guard_;

private:
    std::unique_ptr<QQuickView> view_;
};

} // namespace tavlimo::test
