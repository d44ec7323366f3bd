// The words of the clipboard screens: the status and error tables, times and device names.
#include "app/features/clipboard/clipboard_ui.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using clipboard::ClipboardDeviceView;
using clipboard::ClipboardUiStatus;

// Checks the functions that turn clipboard states, error codes, times and devices into words, by
// calling them directly without a window or a controller. The language, the current time and the
// device list are all passed in, so the results do not hang on a running clock or account. Most
// expected texts come from the same localizations as the results, which means that rewording a
// translation breaks nothing here while choosing the wrong text does. Only times, dates and device
// labels are written out.
const AppLocalizations& en()
{
    return AppLocalizations::lookup(u"en");
}

TEST(ClipboardUi, StatusTexts)
{
    // One row gives the three inputs of the status text and the text they must lead to. The code
    // is optional because many states come without an error.
    struct Case {
        ClipboardUiStatus status;
        std::optional<QString> code;
        int devices;
        QString text;
    };
    // The status alone does not settle the text. Disabled with device_limit names the limit, but
    // disabled with network gives the general hint that sync is off. Connected with 1 device says
    // that it is the only one, with 2 it says connected. A securityError gives the not-allowed
    // text for not_allowed and the cannot-enable text for key_envelope_invalid.
    const Case cases[] = {
        {ClipboardUiStatus::signedOut, std::nullopt, 0, en().clipboardSignInPrompt()},
        {ClipboardUiStatus::disabled, QStringLiteral("device_limit"), 0, en().clipboardDeviceLimit()},
        {ClipboardUiStatus::disabled, QStringLiteral("network"), 0, en().clipboardOffHint()},
        {ClipboardUiStatus::starting, std::nullopt, 0, en().clipboardStarting()},
        {ClipboardUiStatus::unlockRequired, QStringLiteral("auth"), 0, en().clipboardSessionExpired()},
        {ClipboardUiStatus::unlockRequired, QStringLiteral("unlock_required"), 0, en().clipboardUnlockRequired()},
        {ClipboardUiStatus::connected, std::nullopt, 1, en().clipboardOnlyDevice()},
        {ClipboardUiStatus::connected, std::nullopt, 2, en().clipboardStateConnected()},
        {ClipboardUiStatus::paused, std::nullopt, 2, en().clipboardStatePaused()},
        {ClipboardUiStatus::offline, QStringLiteral("network"), 2, en().clipboardOffline()},
        {ClipboardUiStatus::locked, std::nullopt, 2, en().clipboardStateLocked()},
        {ClipboardUiStatus::manualRequired, std::nullopt, 2, en().clipboardMacReadMissing()},
        {ClipboardUiStatus::securityError, QStringLiteral("key_envelope_invalid"), 0, en().clipboardCannotEnable()},
        {ClipboardUiStatus::unavailable, QStringLiteral("service_unavailable"), 0, en().clipboardServiceUnavailable()},
        {ClipboardUiStatus::securityError, QStringLiteral("not_allowed"), 0, en().clipboardNotAllowed()},
        {ClipboardUiStatus::revoked, QStringLiteral("revoked"), 0, en().clipboardRemovedHere()},
    };
    for (const Case& c : cases) {
        // On failure the status name and the code are printed, with a dash for no code, since the
        // rows have no names of their own.
        EXPECT_EQ(ClipboardUi::clipboardStatus(en(), c.status, c.code, c.devices), c.text)
            << clipboard::clipboardUiStatusText(c.status).toStdString() << " " << c.code.value_or("-").toStdString();
    }
}

TEST(ClipboardUi, ErrorTextsTakeTheFirstRuleThatMatches)
{
    // The order of the rules decides. device_limit is matched whole and first, so
    // device_limit_reached falls through to the quota text. auth and token_expired share one text,
    // as do unlock_required, user_key_mismatch and generation_stale. Codes that match no rule, and
    // no code at all, end in the unknown error. Case counts: network means offline, NETWORK is
    // unknown.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, en().clipboardErrorUnknown()},
        {QStringLiteral("device_limit"), en().clipboardDeviceLimit()},
        // Rule 2 needs the whole text; "limit" inside another code is a quota.
        {QStringLiteral("device_limit_reached"), en().clipboardErrorQuota()},
        {QStringLiteral("service_unavailable"), en().clipboardServiceUnavailable()},
        {QStringLiteral("not_allowed"), en().clipboardNotAllowed()},
        {QStringLiteral("auth"), en().clipboardSessionExpired()},
        {QStringLiteral("token_expired"), en().clipboardSessionExpired()},
        {QStringLiteral("unlock_required"), en().clipboardUnlockRequired()},
        {QStringLiteral("user_key_mismatch"), en().clipboardUnlockRequired()},
        {QStringLiteral("generation_stale"), en().clipboardUnlockRequired()},
        {QStringLiteral("revoked"), en().clipboardRemovedHere()},
        {QStringLiteral("payload_size"), en().clipboardErrorQuota()},
        {QStringLiteral("network"), en().clipboardOffline()},
        {QStringLiteral("secure_storage"), en().clipboardCannotEnable()},
        {QStringLiteral("key_envelope_invalid"), en().clipboardCannotEnable()},
        {QStringLiteral("copy_superseded"), en().clipboardErrorUnknown()},
        {QStringLiteral("queue_full"), en().clipboardErrorUnknown()},
        {QStringLiteral("invalid_origin"), en().clipboardErrorUnknown()},
        {QStringLiteral("NETWORK"), en().clipboardErrorUnknown()},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ClipboardUi::clipboardError(en(), code), text) << code.value_or("-").toStdString();
}

TEST(ClipboardUi, WhenIsJustNowWithinAMinuteTheClockTodayAndTheDateBefore)
{
    // A fixed Wednesday afternoon in local time, so that the previous day, its weekday and the
    // clock times below can be written out.
    const QDateTime now(QDate(2025, 3, 5), QTime(14, 0, 0), Qt::LocalTime);
    const QLocale english(QStringLiteral("en"));
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), now.addSecs(-30), now, english), en().clipboardJustNow());
    // A time 30 seconds ahead is also just now, which covers an entry stamped by a device whose
    // clock runs slightly fast.
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), now.addSecs(30), now, english), en().clipboardJustNow());
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), now.addSecs(-59), now, english), en().clipboardJustNow());
    // The minute ends at exactly 60 seconds: 59 is still just now, while 60 before 14:00:00 gives
    // 13:59.
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), now.addSecs(-60), now, english), QStringLiteral("13:59"));
    // Earlier on the same day only the clock is shown, in 24 hours and with a leading zero, even
    // for English.
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), QDateTime(now.date(), QTime(8, 5)), now, english),
              QStringLiteral("08:05"));
    // The calendar day decides and not the hours passed: 21:07 the evening before is less than 17
    // hours ago and still gets its date.
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), QDateTime(now.date().addDays(-1), QTime(21, 7)), now, english),
              QStringLiteral("Tue, Mar 4 21:07"));
    // The names of day and month come from the locale argument. The English localizations are
    // passed here too, and the date is German all the same.
    EXPECT_EQ(ClipboardUi::clipboardWhen(en(), QDateTime(now.date().addDays(-1), QTime(21, 7)), now,
                                         QLocale(QStringLiteral("de"))),
              QStringLiteral("Di. 4 März 21:07"));
}

TEST(ClipboardUi, ARelayLabelNamesOnlyAVerifiedOtherDevice)
{
    // The id and status are the same for each device, so the rows differ only in the label, the
    // platform and the two flags that the name depends on.
    const auto device = [](QString label, QString platform, bool verified, bool self) {
        return ClipboardDeviceView{.deviceId = QStringLiteral("d"), .status = QStringLiteral("enabled"),
                                   .label = std::move(label), .platform = std::move(platform),
                                   .isThisDevice = self, .verified = verified};
    };
    // A label is used only if it is verified and not empty: the unverified This Mac becomes the
    // iOS platform name, and an empty label becomes Android. An unknown platform gets the general
    // word. This device takes neither its label nor its platform from the view: the row says
    // windows, the name says Linux.
    const std::pair<ClipboardDeviceView, QString> cases[] = {
        {device(QStringLiteral("Anna's phone"), QStringLiteral("ios"), true, false), QStringLiteral("Anna's phone")},
        {device(QStringLiteral("This Mac"), QStringLiteral("ios"), false, false), en().clipboardPlatformIos()},
        {device(QString(), QStringLiteral("android"), true, false), en().clipboardPlatformAndroid()},
        {device(QStringLiteral("x"), QStringLiteral("beos"), false, false), en().clipboardPlatformOther()},
        {device(QStringLiteral("Relay says"), QStringLiteral("windows"), true, true),
         en().clipboardThisDeviceNamed(en().clipboardPlatformLinux())},
    };
    for (const auto& [view, name] : cases)
        EXPECT_EQ(ClipboardUi::clipboardDeviceName(en(), view), name) << view.label.toStdString();
    // An id that is not in the list, here an empty one, gives the general wording and not the raw
    // id.
    EXPECT_EQ(ClipboardUi::clipboardSourceName(en(), {}, QStringLiteral("gone")), en().clipboardSomeDevice());
}

TEST(ClipboardUi, ANoticeNamesItsDeviceByLabelOnlyWhenTheListVouchesForIt)
{
    // The label reads like the app's own wording for the local device, so showing it unchecked
    // could make a notice about another device look like one about this device.
    const clipboard::ClipboardSecurityNotice notice{.key = QStringLiteral("ui-notice/1"), .deviceId = QStringLiteral("d2"),
                                                    .kind = QStringLiteral("device_enabled"),
                                                    .label = QStringLiteral("This device"),
                                                    .platform = QStringLiteral("android")};
    // The single entry carries the notice's id d2 and the same label, so whether it is verified is
    // what separates the first two checks.
    const auto listed = [](bool verified, bool self) {
        return QList<ClipboardDeviceView>{{.deviceId = QStringLiteral("d2"), .status = QStringLiteral("enabled"),
                                           .label = QStringLiteral("This device"), .platform = QStringLiteral("android"),
                                           .isThisDevice = self, .verified = verified}};
    };
    EXPECT_EQ(ClipboardUi::clipboardNoticeDeviceName(en(), notice, listed(true, false)), QStringLiteral("This device"));
    EXPECT_EQ(ClipboardUi::clipboardNoticeDeviceName(en(), notice, listed(false, false)), en().clipboardPlatformAndroid());
    // With no entry for the device the platform comes from the notice itself.
    EXPECT_EQ(ClipboardUi::clipboardNoticeDeviceName(en(), notice, {}), en().clipboardPlatformAndroid());
    // The notice is const, so a copy loses its platform. That leaves neither a listed label nor a
    // platform, and the general wording is the last resort.
    auto bare = notice;
    bare.platform.clear();
    EXPECT_EQ(ClipboardUi::clipboardNoticeDeviceName(en(), bare, {}), en().clipboardSomeDevice());
}

} // namespace
} // namespace tavlimo
