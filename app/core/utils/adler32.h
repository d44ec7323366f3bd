#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tavlimo {

// Adler-32 (RFC 1950) of a whole buffer, 32 bytes at a time where the processor has AVX2: every
// chunk of a file is summed on both ends, megabytes each. Gives zlib's value for any buffer.
quint32 adler32(QByteArrayView bytes);

} // namespace tavlimo
