#pragma once

#include "app/core/platform/link_launcher.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

// Opens links in the system browser or an in-application view and, for links the user asked
// for, shows an alert when that fails.
class UrlOpener {
public:
    // Shows a modal alert with one button inside the view of `context` and completes when the
    // user has closed it.
    using AlertPresenter = std::function<QCoro::Task<>(QObject* context, QString title, QString message, QString button)>;

    static QCoro::Task<bool> open(QString link, LaunchMode mode = LaunchMode::platformDefault);
    static QCoro::Task<bool> openOrAlert(QObject* context, QString link, std::optional<QString> failureMessage = {},
                                         std::optional<LaunchMode> mode = {});

    static void setLauncher(std::shared_ptr<LinkLauncher> launcher);
    static void setAlertPresenter(AlertPresenter presenter);
};

} // namespace tavlimo
