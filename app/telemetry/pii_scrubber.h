#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// Removes file paths and e-mail addresses from texts and whole JSON values before anything
// leaves the machine. A path keeps only its lower-case extension ("<path>.pdf") and a line
// suffix, which is all a report needs; an e-mail becomes "<email>". The query of an http(s)
// address becomes "<query>": download tokens and keys travel there.
class PiiScrubber {
public:
    static QString scrub(const QString& text);
    static std::optional<QString> scrubNullable(const std::optional<QString>& text);
    // Strings anywhere inside are scrubbed, keys are not; containers nested 12 levels or more
    // below the top become "<depth-limit>". Something other than an object gives an empty one.
    static Json scrubMap(const Json& map);
    // Every value scrubbed as text (a value that is not a string is taken as its JSON text).
    static Json scrubStringMap(const Json& map);

private:
    static Json scrubValue(const Json& value, int depth);
    static QString scrubLine(const QString& line);
    static QString replaceQuoted(const QString& match, const QString& inner, QChar quote);
    static QString replacePath(const QString& match);
    static QString replaceWindowsRelative(const QString& match);
    static QString redact(const QString& text);
    static QString withoutQuery(const QString& url);
    static QString extensionOf(const QString& text);
};

} // namespace tavlimo::telemetry
