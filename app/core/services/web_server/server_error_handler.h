#pragma once

#include "app/core/utils/logger.h"

#include <QString>

#include <optional>

namespace tavlimo {

// Keeps the last error text of the server, which the connection screen shows.
class ServerErrorHandler {
public:
    // Keeps the whole message and logs its first line with the rest attached: the multi-line
    // start failures ("Possible causes: ...") are printed in full once, where they arise.
    void handleError(const QString& message);
    static QString headline(const QString& message);

    std::optional<QString> lastErrorMessage() const { return lastErrorMessage_; }
    std::optional<QString> lastErrorDetails() const { return std::nullopt; }

private:
    Logger logger_ { QStringLiteral("ServerErrorHandler") };
    std::optional<QString> lastErrorMessage_;
};

} // namespace tavlimo
