#include "app/core/services/web_server/peer_text.h"

#include "app/core/services/device_identity/display_name_sanitizer.h"

namespace tavlimo::peer_text {

bool isDeviceId(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxDeviceIdLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-' || u == u'.' || u == u':';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> displayField(const QString& text)
{
    // The sanitiser segments the whole text into graphemes; a name never needs more than this
    // many code units before it is cut, however much a peer sends.
    constexpr qsizetype kRawCut = 4 * DisplayNameSanitizer::kMaxBytes;
    return DisplayNameSanitizer::sanitize(text.left(kRawCut));
}

QString forLog(const QString& text)
{
    constexpr qsizetype kMost = 128;
    return text.size() <= kMost ? text : text.left(kMost) + QStringLiteral("…");
}

} // namespace tavlimo::peer_text
