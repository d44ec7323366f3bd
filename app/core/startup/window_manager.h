#pragma once

#include "runtime/binary_messenger.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>

namespace tavlimo {

struct WindowOptions {
    int width = 0;
    int height = 0;
    bool center = false;
    int minimumWidth = 0;
    int minimumHeight = 0;
    int maximumWidth = 0;
    int maximumHeight = 0;
    QString titleBarStyle = QStringLiteral("normal");
    bool skipTaskbar = false;
};

// The library's handle on the one window, through the host's window channel.
class WindowManager {
public:
    explicit WindowManager(runtime::BinaryMessenger* messenger) : messenger_(messenger) {}

    QCoro::Task<> ensureInitialized();
    // Applies the options and, once the window is ready to show, awaits `onReady`.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady);
    QCoro::Task<> show();
    QCoro::Task<> focus();
    QCoro::Task<> setResizable(bool resizable);

private:
    QCoro::Task<bool> ask(QString method, QVariant arguments = {});

    runtime::BinaryMessenger* messenger_;
};

} // namespace tavlimo
