/*
 * Sorts a failure into the status, error code and follow-up the controller takes on, by rethrowing
 * the stored exception and catching it by type. The tests run in order and the first match wins,
 * so the HTTP status outranks most error codes.
 */
#include "app/core/services/clipboard/clipboard_error_mapping.h"

#include "app/core/services/clipboard/clipboard_errors.h"

namespace tavlimo::clipboard {

using Status = ClipboardUiStatus;

std::optional<QString> clipboardFailureCode(const std::exception_ptr& failure)
{
    // Rethrowing is how an exception_ptr reveals its type, so failure must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const ClipboardApiException& error) {
        return error.code();
    } catch (const ClipboardLocalError& error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

ClipboardErrorOutcome mapClipboardFailure(const std::exception_ptr& failure, bool enabled, bool reenableTried)
{
    std::optional<int> status;
    bool identityUnavailable = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ClipboardApiException& error) {
        status = error.status();
    } catch (const ClipboardIdentityUnavailable&) {
        identityUnavailable = true;
    } catch (...) {
    }
    const std::optional<QString> code = clipboardFailureCode(failure);
    const auto is = [&](const char* expected) { return code && *code == QLatin1String(expected); };

    // The one outcome that keeps enabled as it was. It is tested first, so a 503 counts as offline
    // whatever code it carries.
    if (status && (*status == 0 || *status == 429 || *status >= 500))
        return {enabled, Status::offline, QStringLiteral("network")};
    if (status && *status == 404)
        return {false, Status::unavailable, QStringLiteral("service_unavailable")};
    if (is("permission_denied"))
        return {false, Status::unavailable, QStringLiteral("not_allowed")};
    if (identityUnavailable)
        return {false, Status::unavailable, QStringLiteral("secure_storage")};
    if (is("device_revoked"))
        return {false, Status::revoked, QStringLiteral("revoked"), true};
    // Once reenableTried is set, the same code falls through to securityError, which stops a retry
    // loop.
    if (is("device_not_enabled") && enabled && !reenableTried)
        return {false, Status::starting, std::nullopt, false, true};
    // The two account codes are reported as "auth"; the others, such as generation_stale, keep
    // their own name.
    if (is("unlock_required") || is("user_key_mismatch") || is("generation_stale") || is("account_session_invalid")
        || is("account_unavailable"))
        return {false, Status::unlockRequired, code->startsWith(u"account") ? QStringLiteral("auth") : *code};
    if (is("device_limit_reached"))
        return {false, Status::disabled, QStringLiteral("device_limit")};
    // A code without a row above is passed on unchanged, for example watermark_regression.
    return {false, Status::securityError, code.value_or(QStringLiteral("security"))};
}

} // namespace tavlimo::clipboard
