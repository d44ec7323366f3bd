/*
 * Sorts exceptions into categories and turns categories, severities and messages into the names a
 * report carries. classifyError sorts in two passes: a look for network trouble by error code and
 * by text, then one by exception type. Its result can be given to errorTypeOf, whose string in
 * turn picks the fallback in extractErrorName. The functions keep no state between calls apart
 * from a compiled pattern.
 */
#include "app/telemetry/error_kinds.h"

#include "app/core/utils/async.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

namespace tavlimo::telemetry {

namespace {

bool isConnectionFailure(const std::system_error& error)
{
    // The errno constants below fit these two categories; in another category the same number may
    // stand for something else.
    if (error.code().category() != std::system_category() && error.code().category() != std::generic_category())
        return false;
    switch (error.code().value()) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOTCONN:
    case EPIPE:
        return true;
    default:
        return false;
    }
}

} // namespace

QString errorSeverityName(ErrorSeverity severity)
{
    return severity == ErrorSeverity::critical ? QStringLiteral("critical") : QStringLiteral("high");
}

QString errorCategoryName(ErrorCategory category)
{
    switch (category) {
    case ErrorCategory::crash: return QStringLiteral("crash");
    case ErrorCategory::exception: return QStringLiteral("exception");
    case ErrorCategory::network: return QStringLiteral("network");
    case ErrorCategory::ui: return QStringLiteral("ui");
    case ErrorCategory::assertion: return QStringLiteral("assertion");
    case ErrorCategory::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

ErrorCategory classifyError(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered here.
    if (!error)
        return ErrorCategory::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        if (isConnectionFailure(e))
            return ErrorCategory::network;
    } catch (...) {
    }
    const QString text = describeException(error);
    // The text is tested before the type, so a std::logic_error described as "connection lost"
    // counts as network. The match is case-sensitive: "Connection lost" does not hit.
    if (text.contains(QLatin1String("network")) || text.contains(QLatin1String("connection")))
        return ErrorCategory::network;
    try {
        // std::logic_error also takes its subclasses, such as std::invalid_argument and
        // std::out_of_range. The nlohmann errors do not derive from it and need their own
        // handlers; a parse_error has none and ends as exception. The std::exception handler must
        // stay below the specific ones, or it would catch them first.
        std::rethrow_exception(error);
    } catch (const std::logic_error&) {
        return ErrorCategory::crash;
    } catch (const std::range_error&) {
        return ErrorCategory::crash;
    } catch (const std::overflow_error&) {
        return ErrorCategory::crash;
    } catch (const std::bad_alloc&) {
        return ErrorCategory::crash;
    } catch (const std::bad_cast&) {
        return ErrorCategory::crash;
    } catch (const std::bad_typeid&) {
        return ErrorCategory::crash;
    } catch (const std::bad_optional_access&) {
        return ErrorCategory::crash;
    } catch (const std::bad_variant_access&) {
        return ErrorCategory::crash;
    } catch (const std::bad_function_call&) {
        return ErrorCategory::crash;
    } catch (const std::bad_weak_ptr&) {
        return ErrorCategory::crash;
    } catch (const nlohmann::json::type_error&) {
        return ErrorCategory::crash;
    } catch (const nlohmann::json::invalid_iterator&) {
        return ErrorCategory::crash;
    } catch (const nlohmann::json::out_of_range&) {
        return ErrorCategory::crash;
    } catch (const std::exception&) {
        return ErrorCategory::exception;
    } catch (...) {
        return ErrorCategory::unknown;
    }
}

QString errorTypeOf(ErrorCategory category)
{
    switch (category) {
    case ErrorCategory::crash: return QStringLiteral("crash");
    case ErrorCategory::exception: return QStringLiteral("exception");
    case ErrorCategory::network: return QStringLiteral("network");
    // ui, assertion and unknown have no type of their own here.
    default: return QStringLiteral("custom");
    }
}

QString extractErrorName(const QString& message, const QString& errorType)
{
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    // "FormatException: bad digit" has its colon at index 15 and yields "FormatException". "Error:
    // x" passes the range check but not the pattern, which needs a capital before the suffix, so
    // the fallback applies. A missing colon gives -1 and skips the block.
    if (colon >= 1 && colon <= 49) {
        static const QRegularExpression name(QStringLiteral("^[A-Z][a-zA-Z]*(?:Error|Exception)$"));
        const QString candidate = message.left(colon).trimmed();
        if (name.match(candidate).hasMatch())
            return candidate;
    }
    if (errorType == QLatin1String("crash"))
        return QStringLiteral("AppCrash");
    if (errorType == QLatin1String("exception"))
        return QStringLiteral("Exception");
    if (errorType == QLatin1String("network"))
        return QStringLiteral("NetworkError");
    return QStringLiteral("CustomError");
}

} // namespace tavlimo::telemetry
