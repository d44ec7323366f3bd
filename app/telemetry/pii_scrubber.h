#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// Removes what is private from texts and whole JSON values before anything leaves the machine.
// A path keeps only its lower-case extension ("<path>.pdf") and a line suffix, which is all a
// report needs; an e-mail (also percent-encoded) becomes "<email>". The query of an http(s) or
// ws(s) address becomes "<query>": download tokens, keys and the device's description travel
// there. Credentials and token-shaped values, device names and IP addresses go as well
// (IdentifierScrubber).
class PiiScrubber {
public:
    static QString scrub(const QString& text);
    static std::optional<QString> scrubNullable(const std::optional<QString>& text);
    // Strings anywhere inside are scrubbed, keys are not; a string or number under a key that
    // names a secret or a device is replaced whole. Containers nested 12 levels or more below the
    // top become "<depth-limit>". Something other than an object gives an empty one.
    static Json scrubMap(const Json& map);
    // Every value scrubbed as text (a value that is not a string is taken as its JSON text), or
    // replaced whole under a key that names a secret or a device.
    static Json scrubStringMap(const Json& map);

private:
    static Json scrubValue(const Json& value, int depth);
    // The replacement of a member's whole value, or empty when its value is scrubbed as usual.
    static QString replacementOf(const std::string& key, const Json& value);
    static QString scrubLine(const QString& line);
    static QString replaceQuoted(const QString& match, const QString& inner, QChar quote);
    static QString replacePath(const QString& match);
    static QString replaceWindowsRelative(const QString& match);
    static QString redact(const QString& text);
    static QString withoutQuery(const QString& url);
    static QString extensionOf(const QString& text);
};

} // namespace tavlimo::telemetry
