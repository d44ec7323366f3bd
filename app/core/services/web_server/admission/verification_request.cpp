/*
 * Turns what a waiting connection reported about itself into text and an icon for display, and
 * into a line for the logs. Missing or non-object device information leads to a fixed fallback in
 * each method, so callers need not check it first.
 */
#include "app/core/services/web_server/admission/verification_request.h"

#include <QStringList>

namespace tavlimo {

namespace {

const QString kUnknownDevice = QStringLiteral("Unknown Device");

} // namespace

// An anonymous request never shows its reported name, only the short label.
QString VerificationRequest::deviceName() const
{
    if (anonymous)
        return shortLabel.isEmpty() ? kUnknownDevice : shortLabel;
    if (!deviceInfo || !deviceInfo->is_object())
        return kUnknownDevice;
    if (auto name = json::stringField(*deviceInfo, "name"))
        return *name;
    if (auto type = json::stringField(*deviceInfo, "deviceType"))
        return *type;
    return kUnknownDevice;
}

QString VerificationRequest::deviceIcon() const
{
    const QString phone = QStringLiteral("📱");
    if (anonymous || !deviceInfo || !deviceInfo->is_object())
        return phone;
    if (json::boolField(*deviceInfo, "isWebDevice").value_or(false))
        return QStringLiteral("🌐");
    const QString type = deviceType.toLower();
    // Phone and tablet words are tried before desktop ones, so a type such as "Android Linux" gets
    // the phone. An unrecognised type gets it too.
    for (const char* word : { "iphone", "android", "ipad", "tablet" })
        if (type.contains(QLatin1String(word)))
            return phone;
    for (const char* word : { "mac", "windows", "linux" })
        if (type.contains(QLatin1String(word)))
            return QStringLiteral("💻");
    return phone;
}

std::optional<QString> VerificationRequest::shownNameOf(const std::optional<Json>& deviceInfo)
{
    if (!deviceInfo || !deviceInfo->is_object())
        return std::nullopt;
    // A blank name does not end the search: with name "  " and deviceType "iPad" the result is
    // "iPad".
    for (const char* key : { "name", "deviceType" }) {
        auto value = json::stringField(*deviceInfo, key);
        if (value && !value->trimmed().isEmpty())
            return value;
    }
    return std::nullopt;
}

QString VerificationRequest::describe(const std::optional<Json>& deviceInfo)
{
    if (!deviceInfo || !deviceInfo->is_object())
        return QStringLiteral("(无)");
    QStringList parts;
    // Only these keys are written; other reported fields stay out of the log line.
    for (const char* key : { "id", "name", "deviceType", "isWebDevice", "platform" })
        if (deviceInfo->contains(key))
            parts << QString::fromLatin1(key) + QLatin1Char('=') + json::dump((*deviceInfo)[key]);
    return parts.join(QStringLiteral(", "));
}

} // namespace tavlimo
