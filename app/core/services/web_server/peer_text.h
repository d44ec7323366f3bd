#pragma once

#include <QString>

#include <optional>

namespace tavlimo::peer_text {

// What the server takes from the wire as a device id ("web_…", "server_…"): 1 to 128 ASCII
// letters, digits, "_", "-", "." or ":". Anything else is never stored, compared or logged.
bool isDeviceId(const QString& text);
inline constexpr qsizetype kMaxDeviceIdLength = 128;

// A display field a peer reports (name, device type, platform), cleaned and cut to the bounds
// of a display name; none when nothing is left of it.
std::optional<QString> displayField(const QString& text);

// Any other text from the wire as a log line shows it: cut where it could only be filler.
QString forLog(const QString& text);

} // namespace tavlimo::peer_text
