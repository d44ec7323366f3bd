#pragma once

#include <QString>

namespace tavlimo::telemetry {

// The part of scrubbing that goes beyond paths and e-mail addresses: credentials and
// token-shaped values become "<token>", device names "<device>", IPv4 and IPv6 addresses "<ip>".
// A device name cannot be told from other words by its shape, so it is recognised by what
// carries it: a member or field named for one ("deviceName", "dn=", a JSON "name"), or a
// ".local" host name.
class IdentifierScrubber {
public:
    // One line (no line feed inside) of text that the path and e-mail passes have been over.
    static QString scrubLine(const QString& line);

    // What a map member under this key is replaced by, whatever its value says: "<token>" for a
    // key that names a secret, "<device>" for one that names a device, else empty.
    static QString replacementForKey(const QString& key);
};

} // namespace tavlimo::telemetry
