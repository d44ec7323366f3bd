#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

// The what's-new popup. It records the running version as shown in every case and, when a
// text exists for it, hands the text to the presenter and completes when that is closed.
class ChangelogDialog {
public:
    struct Source {
        std::function<QCoro::Task<QString>()> currentVersion;
        std::function<QCoro::Task<std::optional<QString>>(QString version, QString language)> content;
        std::function<QCoro::Task<>()> markShown;
        std::function<QCoro::Task<>(QObject* context, QString text, QString version)> present;
    };

    static QCoro::Task<> show(QObject* context, Source source);

    // Opens the popup over the window of `context` (a window or an item in one) in that window's
    // language and completes when the user closed it, or at once when there is no window.
    static QCoro::Task<> present(QObject* context, QString markdown, QString version);
};

} // namespace tavlimo
