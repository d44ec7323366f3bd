/*
 * Shows a QML view in a real window, sends it synthetic input and turns Qt warnings into test
 * failures. load() or loadSource() comes first, since resizing, input and shot() work on the view
 * they create. Clicks and drags settle the scene before they read an item's position and again
 * afterwards, so the test sees the finished result. Messages are gathered in one state for the
 * whole process and collected in TearDown().
 */
#include "tests/support/screen_fixture.h"

#include <QDir>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QCoreApplication>
#include <QtTest/QTest>

namespace tavlimo::test {

namespace {

// Qt has a single message handler per process, so the guards share this one state. The handler may
// be called from another thread, hence the mutex around messages and allowed.
struct GuardState {
    QMutex mutex;
    QStringList messages;
    QList<QRegularExpression> allowed;
    QtMessageHandler previous = nullptr;
    // The number of living guards: only the outermost one installs the handler and puts the former
    // one back.
    int depth = 0;
};

GuardState& state()
{
    static GuardState guard;
    return guard;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    GuardState& s = state();
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // The lock ends with this block, so the previous handler runs without it being held.
        QMutexLocker lock(&s.mutex);
        bool expected = false;
        for (int i = 0; i < s.allowed.size(); ++i) {
            if (s.allowed[i].match(message).hasMatch()) {
                // A pattern is used up by its first match: of two equal warnings after one
                // allowOnce(), the second is reported. It matches anywhere in the message unless
                // it is anchored.
                s.allowed.removeAt(i);
                expected = true;
                break;
            }
        }
        if (!expected)
            s.messages << QStringLiteral("[%1] %2").arg(QString::fromLatin1(context.category ? context.category : ""), message);
    }
    if (s.previous)
        s.previous(type, context, message);
}

} // namespace

QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    // Goes depth first: everything below the first child is searched before the second child is
    // looked at.
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QtMessageGuard::QtMessageGuard()
{
    GuardState& s = state();
    if (s.depth++ == 0)
        s.previous = qInstallMessageHandler(handler);
}

QtMessageGuard::~QtMessageGuard()
{
    GuardState& s = state();
    // Messages left when an inner guard ends stay for the outer one; they are dropped with the
    // last guard.
    if (--s.depth == 0) {
        qInstallMessageHandler(s.previous);
        s.previous = nullptr;
        s.messages.clear();
        s.allowed.clear();
    }
}

QStringList QtMessageGuard::take()
{
    QMutexLocker lock(&state().mutex);
    // Copied and cleared under one lock, so a message arriving meanwhile is neither lost nor
    // returned twice.
    QStringList messages = state().messages;
    state().messages.clear();
    return messages;
}

void QtMessageGuard::allowOnce(const QString& regularExpression)
{
    QMutexLocker lock(&state().mutex);
    state().allowed << QRegularExpression(regularExpression);
}

QString ScreenFixture::screenshotDir()
{
    // The environment can redirect the output at run time; the directory compiled in is the
    // fallback.
    const QByteArray build = qgetenv("TAVLIMO_BINARY_DIR");
    const QString base = build.isEmpty() ? QStringLiteral(TAVLIMO_BINARY_DIR) : QString::fromLocal8Bit(build);
    const QString dir = base + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

namespace {

std::unique_ptr<QQuickView> newView(const QVariantMap& initialProperties)
{
    // Once per process, as the program does: Qt refuses a style set after controls were resolved.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("TavlimoStyle"));
        return true;
    }();
    Q_UNUSED(styled);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // setSource() creates the root object with these, so they have to be in place before it.
    // loadSource() creates its root itself and passes them a second time.
    view->setInitialProperties(initialProperties);
    return view;
}

} // namespace

bool ScreenFixture::load(const QString& qmlFile, const QVariantMap& initialProperties, QSize size)
{
    view_ = newView(initialProperties);
    view_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/") + qmlFile));
    return show(size);
}

bool ScreenFixture::loadSource(const QByteArray& qml, const QVariantMap& initialProperties, QSize size)
{
    view_ = newView(initialProperties);
    QQmlComponent component(view_->engine());
    // The URL places the inline text in the module's directory, so relative references resolve as
    // they do for the module's own files.
    component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/InlineTestView.qml")));
    QObject* created = component.createWithInitialProperties(initialProperties);
    auto* root = qobject_cast<QQuickItem*>(created);
    // Also reached when the text compiles but its root is not an Item; the object then exists and
    // has to be deleted here.
    if (!root) {
        for (const QQmlError& error : component.errors())
            ADD_FAILURE() << error.toString().toStdString();
        delete created;
        return false;
    }
    view_->setContent(component.url(), &component, root);
    return show(size);
}

bool ScreenFixture::show(QSize size)
{
    if (view_->status() != QQuickView::Ready) {
        for (const QQmlError& error : view_->errors())
            ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    // Sized before it is shown, so the first layout already has the requested size. Input and
    // grabs need an exposed window, which is why the result waits for that.
    view_->resize(size);
    view_->show();
    return QTest::qWaitForWindowExposed(view_.get());
}

void ScreenFixture::resize(QSize size)
{
    view_->resize(size);
    settle();
}

QQuickItem* ScreenFixture::item(const QString& objectName) const
{
    if (!view_)
        return nullptr;
    return findItem(view_->contentItem(), objectName);
}

namespace {

// Unlike findItem(), this leaves out the parent itself and goes on below a match, so nested items
// of the same name are listed, outer before inner.
void collect(QQuickItem* parent, const QString& objectName, QList<QQuickItem*>& found)
{
    if (!parent)
        return;
    for (QQuickItem* child : parent->childItems()) {
        if (child->objectName() == objectName)
            found << child;
        collect(child, objectName, found);
    }
}

} // namespace

QQuickItem* ScreenFixture::itemIn(QQuickItem* parent, const QString& objectName)
{
    return findItem(parent, objectName);
}

QVariant ScreenFixture::property(QObject* object, const QString& name)
{
    return object ? QQmlProperty::read(object, name) : QVariant();
}

QList<QQuickItem*> ScreenFixture::items(const QString& objectName) const
{
    QList<QQuickItem*> found;
    if (view_)
        collect(view_->contentItem(), objectName, found);
    return found;
}

QQuickItem* ScreenFixture::visibleItem(const QString& objectName) const
{
    // An item of zero width or height can count as visible to Qt though nothing of it shows.
    for (QQuickItem* candidate : items(objectName))
        if (candidate->isVisible() && candidate->width() > 0 && candidate->height() > 0)
            return candidate;
    return nullptr;
}

void ScreenFixture::click(QQuickItem* item, Qt::MouseButton button)
{
    // Pending layout can still move or create items, so the position is read only after this. A
    // null item ends this method with a failure, while the test itself goes on.
    settle();
    ASSERT_NE(item, nullptr);
    // The centre in window coordinates: an unscaled 100 x 40 item at (20, 300) is clicked at (70,
    // 320).
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(view_.get(), button, Qt::NoModifier, at);
    settle();
}

void ScreenFixture::drag(QQuickItem* item, qreal dx, qreal dy)
{
    settle();
    ASSERT_NE(item, nullptr);
    const QPointF start = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // Drag handling needs moves between press and release. With dx = -240 each of the 12 steps
    // goes 20 pixels left, 16 ms apart, which also gives the movement a speed.
    const int steps = 12;
    QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    for (int i = 1; i <= steps; ++i) {
        const QPointF at = start + QPointF(dx * i / steps, dy * i / steps);
        QTest::mouseMove(view_.get(), at.toPoint(), 16);
    }
    QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, (start + QPointF(dx, dy)).toPoint(), 16);
    settle();
}

void ScreenFixture::key(Qt::Key key)
{
    QTest::keyClick(view_.get(), key);
    settle();
}

void ScreenFixture::settle()
{
    // Work done in one round can queue more, such as a new layout after a deletion, hence several
    // rounds.
    for (int i = 0; i < 3; ++i) {
        // processEvents() does not carry out deferred deletions by itself, so they are sent
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (view_ && view_->rootObject())
            QQuickTest::qWaitForPolish(view_.get());
    }
    const auto stacksIdle = [this] {
        // Without a view the list holds one null entry, which is skipped, and the stacks count as
        // idle.
        QList<QQuickItem*> pending{view_ ? view_->contentItem() : nullptr};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeLast();
            if (!next)
                continue;
            if (next->inherits("QQuickStackView") && next->property("busy").toBool())
                return false;
            pending << next->childItems();
        }
        return true;
    };
    if (!stacksIdle()) {
        EXPECT_TRUE(waitFor(stacksIdle)) << "a navigation stack stayed busy";
        // The end of a transition can leave deletions and layout behind, so the rounds start over.
        settle();
    }
}

bool ScreenFixture::waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

QString ScreenFixture::shot(const QString& name)
{
    settle();
    // Colour and position changes animate in real time: take the picture once two frames in a
    // row agree (a spinner never does; it is taken as it stands after a second).
    QImage image = view_->grabWindow();
    for (int frame = 0; frame < 20; ++frame) {
        QTest::qWait(50);
        const QImage next = view_->grabWindow();
        const bool still = next == image;
        // The newer frame is kept either way, so the saved picture is the latest one grabbed.
        image = next;
        if (still)
            break;
    }
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_FALSE(image.isNull()) << "the window could not be grabbed";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

void ScreenFixture::TearDown()
{
    // The view goes first, so that warnings raised while its items are destroyed are still among
    // the messages taken next.
    view_.reset();
    const QStringList messages = guard_.take();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

} // namespace tavlimo::test
