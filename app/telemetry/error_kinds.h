#pragma once

#include <QString>

#include <exception>

namespace tavlimo::telemetry {

enum class ErrorSeverity { critical, high };
enum class ErrorCategory { crash, exception, network, ui, assertion, unknown };

QString errorSeverityName(ErrorSeverity severity);
QString errorCategoryName(ErrorCategory category);

// The category of a thrown value, first match wins: a socket error or a text that speaks of
// the network or a connection is network; a programming fault (logic errors, failed casts and
// optional or variant accesses, exhausted memory, a JSON value read as the wrong type) is a
// crash; any other std::exception is an exception; anything else thrown is unknown.
ErrorCategory classifyError(const std::exception_ptr& error);

// "crash", "exception", "network", or "custom" for the others.
QString errorTypeOf(ErrorCategory category);

// The short name of a report: the text before a first ":" at index 1 to 49 when it reads like
// "FormatException" or "StateError", else the fallback of the error type ("AppCrash",
// "Exception", "NetworkError", "CustomError").
QString extractErrorName(const QString& message, const QString& errorType);

} // namespace tavlimo::telemetry
