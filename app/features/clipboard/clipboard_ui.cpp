/*
 * Turns the controller's statuses, error codes, devices, notices and times into localized text,
 * through free functions that keep no state. clipboardStatus() words a status and lets a few error
 * codes refine it, while clipboardError() words a code by itself. The naming functions build on
 * each other: a notice's message takes its device name, which falls back from label to platform to
 * a generic word.
 */
#include "app/features/clipboard/clipboard_ui.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace tavlimo::ClipboardUi {

using clipboard::ClipboardUiStatus;

namespace {

// The match is a case-sensitive substring search, so one part covers a family of codes.
bool containsAny(const QString& code, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (code.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

bool is(const std::optional<QString>& code, const char* value)
{
    return code && *code == QLatin1String(value);
}

} // namespace

QString clipboardStatus(const AppLocalizations& texts, const clipboard::ClipboardController& controller)
{
    return clipboardStatus(texts, controller.status(), controller.lastError(), controller.enabledDeviceCount());
}

QString clipboardStatus(const AppLocalizations& texts, ClipboardUiStatus status,
                        const std::optional<QString>& errorCode, int enabledDeviceCount)
{
    switch (status) {
    case ClipboardUiStatus::signedOut:
        return texts.clipboardSignInPrompt();
    case ClipboardUiStatus::disabled:
        return is(errorCode, "device_limit") ? texts.clipboardDeviceLimit() : texts.clipboardOffHint();
    case ClipboardUiStatus::starting:
        return texts.clipboardStarting();
    case ClipboardUiStatus::unlockRequired:
        return is(errorCode, "auth") ? texts.clipboardSessionExpired() : texts.clipboardUnlockRequired();
    case ClipboardUiStatus::connected:
        // A count of 1 or less gives the only-device text, 2 or more the connected one.
        return enabledDeviceCount > 1 ? texts.clipboardStateConnected() : texts.clipboardOnlyDevice();
    case ClipboardUiStatus::paused:
        return texts.clipboardStatePaused();
    case ClipboardUiStatus::offline:
        return texts.clipboardOffline();
    case ClipboardUiStatus::locked:
        return texts.clipboardStateLocked();
    case ClipboardUiStatus::manualRequired:
        return texts.clipboardMacReadMissing();
    // Both statuses share their texts; the two exact codes are tried first, and any other code, or
    // none, gets the general text.
    case ClipboardUiStatus::securityError:
    case ClipboardUiStatus::unavailable:
        if (is(errorCode, "service_unavailable"))
            return texts.clipboardServiceUnavailable();
        if (is(errorCode, "not_allowed"))
            return texts.clipboardNotAllowed();
        return texts.clipboardCannotEnable();
    case ClipboardUiStatus::revoked:
        return texts.clipboardRemovedHere();
    }
    // Reached only by a value that matches no case, since each case returns.
    return texts.clipboardErrorUnknown();
}

QString clipboardError(const AppLocalizations& texts, const std::optional<QString>& code)
{
    if (!code)
        return texts.clipboardErrorUnknown();
    // Exact codes go before the substring tests: device_limit contains limit and would otherwise
    // get the quota text.
    if (*code == QLatin1String("device_limit"))
        return texts.clipboardDeviceLimit();
    if (*code == QLatin1String("service_unavailable"))
        return texts.clipboardServiceUnavailable();
    if (*code == QLatin1String("not_allowed"))
        return texts.clipboardNotAllowed();
    // From here the first matching group wins, so the order counts: a code with both user_key and
    // envelope gets the unlock text, whereas key_envelope_invalid matches nothing until envelope
    // in the last group.
    if (containsAny(*code, {"auth", "token", "login"}))
        return texts.clipboardSessionExpired();
    if (containsAny(*code, {"unlock", "user_key", "generation_stale"}))
        return texts.clipboardUnlockRequired();
    if (containsAny(*code, {"revoked"}))
        return texts.clipboardRemovedHere();
    if (containsAny(*code, {"quota", "limit", "size"}))
        return texts.clipboardErrorQuota();
    if (containsAny(*code, {"network", "connection"}))
        return texts.clipboardOffline();
    if (containsAny(*code, {"secure", "keychain", "identity", "storage", "sign", "envelope", "watermark",
                            "certificate", "security"}))
        return texts.clipboardCannotEnable();
    return texts.clipboardErrorUnknown();
}

// Needs both the status and the exact code: clipboardError() gives key_envelope_invalid the same
// text as the other codes of its group, so the text cannot tell this case apart.
bool clipboardNeedsReset(const clipboard::ClipboardController& controller)
{
    return controller.status() == ClipboardUiStatus::securityError && is(controller.lastError(), "key_envelope_invalid");
}

QString clipboardWhen(const AppLocalizations& texts, const QDateTime& time, const QDateTime& now, const QLocale& locale)
{
    const QDateTime local = time.toLocalTime();
    const QDateTime current = now.toLocalTime();
    // The division truncates towards zero: 59,999 ms gives 59 and still counts as just now, 60,000
    // ms gives 60 and does not. A time ahead of now gives a negative value, which the same window
    // covers down to -59.
    const qint64 seconds = (current.toMSecsSinceEpoch() - local.toMSecsSinceEpoch()) / 1000;
    if (seconds > -60 && seconds < 60)
        return texts.clipboardJustNow();
    const QString clock = local.time().toString(QStringLiteral("HH:mm"));
    // The calendar day decides, not the elapsed time: 23:50 seen at 00:10 is only 20 minutes old
    // but gets the date as well.
    if (local.date() == current.date())
        return clock;
    // The medium date without the year: abbreviated weekday, month and day, the day before the
    // month where the locale's own dates put it first.
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    // dd.MM.yyyy has d at 0 and M at 3, so the day goes first; M/d/yy has M at 0 and d at 2, so
    // the month does.
    const bool dayFirst = shortFormat.indexOf(QLatin1Char('d')) < shortFormat.indexOf(QLatin1Char('M'));
    const QString pattern = dayFirst ? QStringLiteral("ddd d MMM") : QStringLiteral("ddd, MMM d");
    return locale.toString(local.date(), pattern) + QLatin1Char(' ') + clock;
}

QString clipboardPlatformName(const AppLocalizations& texts, const QString& platform)
{
    if (platform == QLatin1String("macos"))
        return texts.clipboardPlatformMac();
    if (platform == QLatin1String("windows"))
        return texts.clipboardPlatformWindows();
    if (platform == QLatin1String("linux"))
        return texts.clipboardPlatformLinux();
    if (platform == QLatin1String("ios"))
        return texts.clipboardPlatformIos();
    if (platform == QLatin1String("android"))
        return texts.clipboardPlatformAndroid();
    return texts.clipboardPlatformOther();
}

QString clipboardDeviceName(const AppLocalizations& texts, const clipboard::ClipboardDeviceView& device)
{
    // This device goes by a fixed platform name; its listed label and platform are not consulted.
    if (device.isThisDevice)
        return texts.clipboardThisDeviceNamed(clipboardPlatformName(texts, QStringLiteral("linux")));
    if (device.verified && !device.label.isEmpty())
        return device.label;
    return clipboardPlatformName(texts, device.platform);
}

QString clipboardSourceName(const AppLocalizations& texts, const QList<clipboard::ClipboardDeviceView>& devices,
                            const QString& deviceId)
{
    for (const clipboard::ClipboardDeviceView& device : devices) {
        if (device.deviceId == deviceId)
            return clipboardDeviceName(texts, device);
    }
    return texts.clipboardSomeDevice();
}

QString clipboardNoticeDeviceName(const AppLocalizations& texts, const clipboard::ClipboardSecurityNotice& notice,
                                  const QList<clipboard::ClipboardDeviceView>& devices)
{
    const auto vouched = std::find_if(devices.begin(), devices.end(), [&](const clipboard::ClipboardDeviceView& device) {
        return device.deviceId == notice.deviceId && device.verified && !device.isThisDevice;
    });
    // The label needs a current verified entry: a notice labelled Desk whose device has left the
    // list falls back to its platform, and without a platform to the generic word.
    if (!notice.label.isEmpty() && vouched != devices.end())
        return notice.label;
    if (!notice.platform.isEmpty())
        return clipboardPlatformName(texts, notice.platform);
    return texts.clipboardSomeDevice();
}

QString clipboardNoticeMessage(const AppLocalizations& texts, const clipboard::ClipboardSecurityNotice& notice,
                               const QList<clipboard::ClipboardDeviceView>& devices)
{
    if (notice.kind == QLatin1String("device_enabled"))
        return texts.clipboardNoticeEnabled(clipboardNoticeDeviceName(texts, notice, devices));
    if (notice.kind == QLatin1String("device_revoked"))
        return texts.clipboardNoticeRevoked(clipboardNoticeDeviceName(texts, notice, devices));
    // Any other kind lands here, so a new kind needs its own branch above or it reads as a key
    // reset.
    return texts.clipboardNoticeReset();
}

} // namespace tavlimo::ClipboardUi
