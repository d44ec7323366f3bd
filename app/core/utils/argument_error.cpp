/*
 * Joins a refused argument's name, reason and value into one what() text and also keeps the three
 * apart.
 */
#include "app/core/utils/argument_error.h"

namespace tavlimo {

namespace {
std::string describe(const QString& name, const QString& message, const QString& value)
{
    return QStringLiteral("Invalid argument (%1): %2: \"%3\"").arg(name, message, value).toStdString();
}
} // namespace

// The base is built first, so describe reads the strings before they are moved from.
ArgumentError::ArgumentError(QString name, QString message, QString value)
    : std::invalid_argument(describe(name, message, value))
    , name_(std::move(name))
    , message_(std::move(message))
    , value_(std::move(value))
{
}

} // namespace tavlimo
