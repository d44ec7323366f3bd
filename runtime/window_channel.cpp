#include "runtime/window_channel.h"

#include "runtime/method_channel.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {
// The largest size Qt accepts for a window.
constexpr int windowSizeMax = (1 << 24) - 1;
} // namespace

namespace tavlimo::runtime {

namespace {

int intOption(const QVariantMap& options, const char* key, int fallback)
{
    const QVariant value = options.value(QString::fromLatin1(key));
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && value.isValid() && number > 0 && number < 100000 ? int(number) : fallback;
}

QRect availableArea(const QWindow* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void centre(QWindow* window)
{
    const QRect available = availableArea(window);
    if (available.isEmpty())
        return;
    QRect frame(QPoint(), window->size());
    frame.moveCenter(available.center());
    // On a screen smaller than the window, centring puts the title bar (and the window's
    // buttons) above the screen; its top-left corner stays inside the available area instead.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    window->setPosition(x, y);
}

constexpr char fixedSizeProperty[] = "tavlimoFixedSize";

// A window taller than its screen's free area has its bottom (the tab bar) out of reach, and
// with a fixed size nobody can make it smaller: it takes the height there is, frame included,
// and its pages scroll. Only the height gives way; the width is the layout's.
void fitToScreen(QWindow* window)
{
    const QRect available = availableArea(window);
    const QMargins frame = window->frameMargins();
    const int room = available.height() - frame.top() - frame.bottom();
    if (available.isEmpty() || room <= 0)
        return;
    if (window->height() > room) {
        window->setMinimumHeight(std::min(window->minimumHeight(), room));
        window->setMaximumHeight(std::min(window->maximumHeight(), room));
        QSize fixed = window->property(fixedSizeProperty).toSize();
        if (fixed.isValid() && fixed.height() > room) {
            fixed.setHeight(room);
            window->setProperty(fixedSizeProperty, fixed);
        }
        window->resize(window->width(), room);
    }
    // A frame reaching above or below the free area comes back inside it.
    const QRect outer = window->frameGeometry();
    if (outer.top() < available.top() || outer.bottom() > available.bottom())
        window->setY(std::max(available.top(), available.bottom() + 1 - outer.height()) + frame.top());
}

// The frame is known only once a window manager framed (and so moved) the window, and the
// screen's free area changes with its panels: the fit is looked at again on each.
void keepOnScreen(QWindow* window)
{
    if (window->property("tavlimoFitWatched").toBool())
        return;
    window->setProperty("tavlimoFitWatched", true);
    const auto fit = [window] { fitToScreen(window); };
    QObject::connect(window, &QWindow::visibleChanged, window, fit);
    QObject::connect(window, &QWindow::yChanged, window, fit);
    QObject::connect(window, &QWindow::screenChanged, window, fit);
    if (QScreen* screen = window->screen())
        QObject::connect(screen, &QScreen::availableGeometryChanged, window, fit);
}

void prepare(QWindow* window, const QVariantMap& options)
{
    const int width = intOption(options, "width", window->width());
    const int height = intOption(options, "height", window->height());
    window->setMinimumSize(
        QSize(intOption(options, "minimumWidth", 0), intOption(options, "minimumHeight", 0)));
    window->setMaximumSize(QSize(intOption(options, "maximumWidth", windowSizeMax),
                                 intOption(options, "maximumHeight", windowSizeMax)));
    window->resize(width, height);
    Qt::WindowFlags flags = window->flags();
    flags &= ~(Qt::FramelessWindowHint | Qt::Tool);
    flags |= Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
             | Qt::WindowCloseButtonHint;
    if (options.value(QStringLiteral("titleBarStyle")).toString() == QLatin1String("hidden"))
        flags |= Qt::FramelessWindowHint;
    if (options.value(QStringLiteral("skipTaskbar")).toBool())
        flags |= Qt::Tool;
    if (flags != window->flags())
        window->setFlags(flags);
    fitToScreen(window);
    keepOnScreen(window);
    if (options.value(QStringLiteral("center")).toBool())
        centre(window);
}

// Minimum and maximum are hints to the window manager; a size forced on the window anyway
// (by the platform or by code) is put back while the size is fixed.
void keepFixedSize(QWindow* window)
{
    if (window->property("tavlimoFixedSizeWatched").toBool())
        return;
    window->setProperty("tavlimoFixedSizeWatched", true);
    auto restore = [window] {
        const QSize fixed = window->property(fixedSizeProperty).toSize();
        if (fixed.isValid() && window->size() != fixed)
            window->resize(fixed);
    };
    QObject::connect(window, &QWindow::widthChanged, window, restore);
    QObject::connect(window, &QWindow::heightChanged, window, restore);
}

void setResizable(QWindow* window, bool resizable)
{
    if (resizable) {
        window->setProperty(fixedSizeProperty, QVariant());
        window->setMinimumSize(QSize(0, 0));
        window->setMaximumSize(QSize(windowSizeMax, windowSizeMax));
    } else {
        window->setProperty(fixedSizeProperty, window->size());
        window->setMinimumSize(window->size());
        window->setMaximumSize(window->size());
        keepFixedSize(window);
    }
}

bool isResizable(const QWindow* window)
{
    return window->minimumSize() != window->maximumSize();
}

} // namespace

void WindowChannel::install(BinaryMessenger* hostMessenger, QWindow* window)
{
    QPointer<QWindow> target(window);
    MethodChannel(QString::fromLatin1(name), hostMessenger)
        .setMethodCallHandler([target](const MethodCall& call, MethodChannel::ResultCallback result) {
            if (!target) {
                result(MethodResult::error(QStringLiteral("NO_WINDOW"), QStringLiteral("the window is gone")));
                return;
            }
            QWindow* window = target.data();
            const QString& method = call.method;
            if (method == QLatin1String("ensureInitialized")) {
                result(MethodResult::success(true));
            } else if (method == QLatin1String("waitUntilReadyToShow")) {
                prepare(window, call.arguments.toMap());
                result(MethodResult::success(true));
            } else if (method == QLatin1String("show")) {
                window->show();
                result(MethodResult::success(true));
            } else if (method == QLatin1String("hide")) {
                window->hide();
                result(MethodResult::success(true));
            } else if (method == QLatin1String("focus")) {
                window->requestActivate();
                result(MethodResult::success(true));
            } else if (method == QLatin1String("setResizable")) {
                if (call.arguments.typeId() != QMetaType::Bool) {
                    result(MethodResult::error(QStringLiteral("INVALID_ARGUMENTS")));
                    return;
                }
                setResizable(window, call.arguments.toBool());
                result(MethodResult::success(isResizable(window)));
            } else if (method == QLatin1String("isResizable")) {
                result(MethodResult::success(isResizable(window)));
            } else if (method == QLatin1String("isVisible")) {
                result(MethodResult::success(window->isVisible()));
            } else if (method == QLatin1String("getSize")) {
                result(MethodResult::success(
                    QVariantMap{{QStringLiteral("width"), window->width()}, {QStringLiteral("height"), window->height()}}));
            } else {
                result(MethodResult::notImplemented());
            }
        });
}

} // namespace tavlimo::runtime
