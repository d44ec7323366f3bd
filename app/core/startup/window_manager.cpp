/*
 * Sends window requests as method calls over the host's window channel. The public methods all go
 * through ask(), which awaits the reply and reduces it to a bool. waitUntilReadyToShow() acts on
 * that bool to decide whether its callback runs; the others just wait for the reply.
 */
#include "app/core/startup/window_manager.h"

#include "runtime/method_channel.h"
#include "runtime/window_channel.h"

namespace tavlimo {

namespace {

// Built outside the coroutine: g++ 12 mishandles initializer lists inside coroutine bodies.
QVariant optionsMap(const WindowOptions& options)
{
    // Every field is sent, including those left at their defaults, so an unset minimum width goes
    // out as 0.
    QVariantMap map;
    map.insert(QStringLiteral("width"), options.width);
    map.insert(QStringLiteral("height"), options.height);
    map.insert(QStringLiteral("center"), options.center);
    map.insert(QStringLiteral("minimumWidth"), options.minimumWidth);
    map.insert(QStringLiteral("minimumHeight"), options.minimumHeight);
    map.insert(QStringLiteral("maximumWidth"), options.maximumWidth);
    map.insert(QStringLiteral("maximumHeight"), options.maximumHeight);
    map.insert(QStringLiteral("titleBarStyle"), options.titleBarStyle);
    map.insert(QStringLiteral("skipTaskbar"), options.skipTaskbar);
    return map;
}

} // namespace

// False covers both a failed call and a successful one whose value does not convert to true, such
// as an empty reply.
QCoro::Task<bool> WindowManager::ask(QString method, QVariant arguments)
{
    // The temporary channel lives until the full expression ends, so it survives the suspension.
    const runtime::MethodResult result =
        co_await runtime::MethodChannel(QString::fromLatin1(runtime::WindowChannel::name), messenger_)
            .call(std::move(method), std::move(arguments));
    co_return result.isSuccess() && result.value.toBool();
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    co_await ask(QStringLiteral("ensureInitialized"));
}

// The options and the callback are taken by value, so the coroutine keeps its own copies while it
// waits for the host.
QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady)
{
    const QVariant map = optionsMap(options);
    const bool ready = co_await ask(QStringLiteral("waitUntilReadyToShow"), map);
    if (ready && onReady)
        co_await onReady();
}

QCoro::Task<> WindowManager::show()
{
    co_await ask(QStringLiteral("show"));
}

QCoro::Task<> WindowManager::focus()
{
    co_await ask(QStringLiteral("focus"));
}

QCoro::Task<> WindowManager::setResizable(bool resizable)
{
    co_await ask(QStringLiteral("setResizable"), resizable);
}

} // namespace tavlimo
