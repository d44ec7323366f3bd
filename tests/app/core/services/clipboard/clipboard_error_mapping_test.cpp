// The one table from failures of clipboard work to the status and error code the screens show.
#include "app/core/services/clipboard/clipboard_error_mapping.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/utils/argument_error.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using Status = ClipboardUiStatus;

// Builds the exception and stores it in a pointer without throwing it through the test, so a table
// row can hold a relay failure as plain data. The same HTTP status appears with different codes
// below, which is why both are parameters.
std::exception_ptr api(int status, const char* code)
{
    return std::make_exception_ptr(ClipboardApiException(status, QString::fromLatin1(code)));
}

// Neither the status nor the code decides alone. With 403, "permission_denied" gives unavailable
// while "device_revoked" gives revoked, yet "device_revoked" under 404 is only unavailable and
// does not ask for retirement. A new rule in the mapping has to keep that precedence.
TEST(ClipboardErrorMapping, EveryFailureHasItsStatusAndCode)
{
    const struct {
        const char* name;
        std::exception_ptr failure;
        // Whether sync was on when the failure came. Network-like failures pass it through: the
        // 429 row goes in with true and comes out true, the 503 row goes in with false and comes
        // out false. The other rows expect false whatever went in.
        bool enabled;
        // Limits re-enabling to a single attempt. "device_not_enabled" with sync on and this flag
        // false expects starting with no error. With the flag true, or with sync off, the same
        // failure expects securityError, so a relay that keeps forgetting the device cannot cause
        // an endless loop.
        bool reenableTried;
        // Rows fill this by position, and the trailing flags a row leaves out keep their defaults.
        // Reordering the members of the outcome would therefore change what the rows mean.
        ClipboardErrorOutcome expected;
    } cases[] = {
        {"no network", api(0, "network_unavailable"), true, false, {true, Status::offline, QStringLiteral("network")}},
        {"rate limited", api(429, "rate_limited"), true, false, {true, Status::offline, QStringLiteral("network")}},
        {"a 503 keeps sync as it was", api(503, "unavailable"), false, false, {false, Status::offline, QStringLiteral("network")}},
        {"not found", api(404, "device_revoked"), true, false, {false, Status::unavailable, QStringLiteral("service_unavailable")}},
        {"permission denied", api(403, "permission_denied"), true, false, {false, Status::unavailable, QStringLiteral("not_allowed")}},
        {"keychain", std::make_exception_ptr(ClipboardIdentityUnavailable()), true, false,
         {false, Status::unavailable, QStringLiteral("secure_storage")}},
        {"revoked", api(403, "device_revoked"), true, false, {false, Status::revoked, QStringLiteral("revoked"), true}},
        {"forgotten device, first time", api(409, "device_not_enabled"), true, false,
         {false, Status::starting, std::nullopt, false, true}},
        {"forgotten device again", api(409, "device_not_enabled"), true, true,
         {false, Status::securityError, QStringLiteral("device_not_enabled")}},
        {"forgotten while off", api(409, "device_not_enabled"), false, false,
         {false, Status::securityError, QStringLiteral("device_not_enabled")}},
        {"session invalid", api(401, "account_session_invalid"), true, false, {false, Status::unlockRequired, QStringLiteral("auth")}},
        {"account unavailable", api(401, "account_unavailable"), true, false, {false, Status::unlockRequired, QStringLiteral("auth")}},
        {"generation stale", api(409, "generation_stale"), true, false,
         {false, Status::unlockRequired, QStringLiteral("generation_stale")}},
        {"keys missing", std::make_exception_ptr(ClipboardLocalError(QStringLiteral("unlock_required"))), true, false,
         {false, Status::unlockRequired, QStringLiteral("unlock_required")}},
        {"other user key", std::make_exception_ptr(ClipboardLocalError(QStringLiteral("user_key_mismatch"))), true, false,
         {false, Status::unlockRequired, QStringLiteral("user_key_mismatch")}},
        {"device limit", api(409, "device_limit_reached"), true, false, {false, Status::disabled, QStringLiteral("device_limit")}},
        {"an envelope that does not open", std::make_exception_ptr(ClipboardLocalError(QStringLiteral("key_envelope_invalid"))),
         true, false, {false, Status::securityError, QStringLiteral("key_envelope_invalid")}},
        {"a relay code of its own", api(400, "bad_event"), true, false, {false, Status::securityError, QStringLiteral("bad_event")}},
        {"a guard", std::make_exception_ptr(ProtocolError(QStringLiteral("record unavailable"))), true, false,
         {false, Status::securityError, QStringLiteral("security")}},
        {"an argument", std::make_exception_ptr(ArgumentError(QStringLiteral("name"), QStringLiteral("unknown preference"), {})),
         true, false, {false, Status::securityError, QStringLiteral("security")}},
        {"the host's clipboard", std::make_exception_ptr(ClipboardPlatformError(QStringLiteral("clipboard_owned_clear_failed"))),
         true, false, {false, Status::securityError, QStringLiteral("security")}},
    };
    // The expectations do not stop the test, so one run reports every row that is off, each with
    // its name.
    for (const auto& c : cases) {
        const ClipboardErrorOutcome outcome = mapClipboardFailure(c.failure, c.enabled, c.reenableTried);
        EXPECT_EQ(outcome.enabled, c.expected.enabled) << c.name;
        // Compared as text so that a mismatch prints a readable status.
        EXPECT_EQ(clipboardUiStatusText(outcome.status), clipboardUiStatusText(c.expected.status)) << c.name;
        // An optional: having no error is different from having an empty one, and the starting row
        // expects none.
        EXPECT_EQ(outcome.lastError, c.expected.lastError) << c.name;
        EXPECT_EQ(outcome.retire, c.expected.retire) << c.name;
        EXPECT_EQ(outcome.reenable, c.expected.reenable) << c.name;
    }
}

} // namespace
} // namespace tavlimo::clipboard
