#include "app/core/startup/window_manager.h"

#include "runtime/method_channel.h"
#include "runtime/window_channel.h"

namespace tavlimo {

QCoro::Task<bool> WindowManager::ask(QString method, QVariant arguments)
{
    const runtime::MethodResult result =
        co_await runtime::MethodChannel(QString::fromLatin1(runtime::WindowChannel::name), messenger_)
            .call(std::move(method), std::move(arguments));
    co_return result.isSuccess() && result.value.toBool();
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    co_await ask(QStringLiteral("ensureInitialized"));
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady)
{
    const QVariantMap map{
        {QStringLiteral("width"), options.width},
        {QStringLiteral("height"), options.height},
        {QStringLiteral("center"), options.center},
        {QStringLiteral("minimumWidth"), options.minimumWidth},
        {QStringLiteral("minimumHeight"), options.minimumHeight},
        {QStringLiteral("maximumWidth"), options.maximumWidth},
        {QStringLiteral("maximumHeight"), options.maximumHeight},
        {QStringLiteral("titleBarStyle"), options.titleBarStyle},
        {QStringLiteral("skipTaskbar"), options.skipTaskbar},
    };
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
