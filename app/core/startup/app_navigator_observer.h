#pragma once

#include "app/core/startup/app_lifecycle_observer.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// Watches the root navigator: when its last page is popped the application is about to end,
// so the background services are released as on the lifecycle's detach.
class AppNavigatorObserver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the root view's")
public:
    explicit AppNavigatorObserver(BackgroundRelease::Step release, QObject* parent = nullptr)
        : QObject(parent), release_(std::move(release))
    {
    }

    // A page was popped; `pageBelow` tells whether one is left under it.
    Q_INVOKABLE void didPop(bool pageBelow);

private:
    Logger logger_{QStringLiteral("NavigatorObserver")};
    BackgroundRelease::Step release_;
};

} // namespace tavlimo
