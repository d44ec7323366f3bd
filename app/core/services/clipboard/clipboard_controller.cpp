#include "app/core/services/clipboard/clipboard_controller.h"

#include <QUrl>

namespace tavlimo {

ClipboardController& ClipboardController::instance()
{
    static ClipboardController controller(PreferenceStore::instance());
    return controller;
}

ClipboardController::ClipboardController(PreferenceStore& preferences) : preferences_(preferences) {}

QCoro::Task<> ClipboardController::initialize()
{
    if (initialized_)
        co_return;
    initialized_ = true;
    const QString stored = preferences_.getString(QString::fromLatin1(originKey)).value_or(QString());
    const QUrl url(stored);
    const bool valid = url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
                       && !url.host().isEmpty();
    origin_ = valid ? stored : QString::fromLatin1(defaultOrigin);
    emit changed();
}

} // namespace tavlimo
