#include "tests/support/screen_fixture.h"

#include <QDir>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QtTest/QTest>

namespace tavlimo::test {

namespace {

struct GuardState {
    QMutex mutex;
    QStringList messages;
    QList<QRegularExpression> allowed;
    QtMessageHandler previous = nullptr;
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
        QMutexLocker lock(&s.mutex);
        bool expected = false;
        for (int i = 0; i < s.allowed.size(); ++i) {
            if (s.allowed[i].match(message).hasMatch()) {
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
    const QByteArray build = qgetenv("TAVLIMO_BINARY_DIR");
    const QString base = build.isEmpty() ? QStringLiteral(TAVLIMO_BINARY_DIR) : QString::fromLocal8Bit(build);
    const QString dir = base + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

bool ScreenFixture::load(const QString& qmlFile, const QVariantMap& initialProperties, QSize size)
{
    // Once per process, as the program does: Qt refuses a style set after controls were resolved.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("TavlimoStyle"));
        return true;
    }();
    Q_UNUSED(styled);
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setInitialProperties(initialProperties);
    view_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/") + qmlFile));
    if (view_->status() != QQuickView::Ready) {
        for (const QQmlError& error : view_->errors())
            ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    view_->resize(size);
    view_->show();
    return QTest::qWaitForWindowExposed(view_.get());
}

QQuickItem* ScreenFixture::item(const QString& objectName) const
{
    if (!view_)
        return nullptr;
    return findItem(view_->contentItem(), objectName);
}

QString ScreenFixture::shot(const QString& name)
{
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    const QImage image = view_->grabWindow();
    EXPECT_FALSE(image.isNull()) << "the window could not be grabbed";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

void ScreenFixture::TearDown()
{
    view_.reset();
    const QStringList messages = guard_.take();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

} // namespace tavlimo::test
