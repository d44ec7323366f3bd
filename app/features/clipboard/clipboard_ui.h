#pragma once

#include "app/core/services/clipboard/clipboard_device_view.h"
#include "app/core/services/clipboard/clipboard_security_notice.h"
#include "app/core/services/clipboard/clipboard_ui_status.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace tavlimo {

class AppLocalizations;

namespace clipboard {
class ClipboardController;
}

// The words every clipboard screen uses for the controller's state, its errors, its devices
// and its times.
namespace ClipboardUi {

QString clipboardStatus(const AppLocalizations& texts, const clipboard::ClipboardController& controller);
QString clipboardStatus(const AppLocalizations& texts, clipboard::ClipboardUiStatus status,
                        const std::optional<QString>& errorCode, int enabledDeviceCount);
QString clipboardError(const AppLocalizations& texts, const std::optional<QString>& code);
// A reset can mend it: the account's key envelope failed to open here.
bool clipboardNeedsReset(const clipboard::ClipboardController& controller);
// "just now" within a minute either way, the 24-hour clock today, else the short date and clock.
QString clipboardWhen(const AppLocalizations& texts, const QDateTime& time, const QDateTime& now,
                      const QLocale& locale);

QString clipboardPlatformName(const AppLocalizations& texts, const QString& platform);
// A relay label names a device only once the device list holds it as verified: an unverified
// label could claim to be anything, "this device" included.
QString clipboardDeviceName(const AppLocalizations& texts, const clipboard::ClipboardDeviceView& device);
QString clipboardSourceName(const AppLocalizations& texts, const QList<clipboard::ClipboardDeviceView>& devices,
                            const QString& deviceId);
// The notice's label only while the device list holds that device, another one, as verified.
QString clipboardNoticeDeviceName(const AppLocalizations& texts, const clipboard::ClipboardSecurityNotice& notice,
                                  const QList<clipboard::ClipboardDeviceView>& devices);
// The notice's sentence: a device joined, a device was removed, or the keys were reset.
QString clipboardNoticeMessage(const AppLocalizations& texts, const clipboard::ClipboardSecurityNotice& notice,
                               const QList<clipboard::ClipboardDeviceView>& devices);

} // namespace ClipboardUi

} // namespace tavlimo
