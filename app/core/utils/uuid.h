#pragma once

#include <QByteArray>
#include <QString>

namespace tavlimo::uuid {

// A random (version 4) UUID in its lower-case 8-4-4-4-12 form, from libsodium's CSPRNG.
QString v4();
// The same without dashes: 32 lower-case hexadecimal characters.
QString v4Compact();

QByteArray randomBytes(qsizetype count);

} // namespace tavlimo::uuid
