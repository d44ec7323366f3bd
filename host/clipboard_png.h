#pragma once

#include <QByteArrayView>

// The host's check of every PNG that crosses the clipboard in either direction: the chunk
// structure tested strictly (with CRCs, refusing every animation chunk and anything after IEND),
// then one decodable, not too large image.
namespace tavlimo::host {

inline constexpr qsizetype kMinPngBytes = 24;
inline constexpr qsizetype kMaxPngBytes = 20'970'496;
inline constexpr int kMaxPngSide = 8192;
inline constexpr qint64 kMaxPngPixels = 16'000'000;

bool validPNG(QByteArrayView bytes);
// The chunk walk alone, without decompressing anything.
bool staticPNGChunks(QByteArrayView bytes);

} // namespace tavlimo::host
