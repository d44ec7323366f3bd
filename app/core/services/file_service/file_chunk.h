#pragma once

#include <QByteArray>
#include <QString>

namespace tavlimo {

// One chunk of a received file as the engine handles it: where it goes (index), what it holds and
// which transfer it belongs to. Also the routines both ends share for chunks: transfer ids, the
// binary chunk frame that other clients send and the per-chunk checksum.
struct FileChunk {
    // Frames carry the index as an unsigned 32-bit number; qint64 keeps every such value positive.
    qint64 chunkIndex = 0;
    QByteArray data;
    QString transferId;

    static constexpr qsizetype kFrameHeaderSize = 24;

    // 32 lower-case hexadecimal digits of a random version-4 UUID.
    static QString generateTransferId();

    // Layout: 16 bytes of transfer id, the chunk index and the payload length N (both unsigned
    // 32-bit big-endian), then N payload bytes. Raises std::invalid_argument when the frame is
    // shorter than its header or its length disagrees with N.
    static FileChunk fromFrame(const QByteArray& frame);
    // True when fromFrame would accept the frame; never raises.
    static bool validateFrame(const QByteArray& frame);

    // Adler-32 (RFC 1950) of the bytes as 8 lower-case hexadecimal digits.
    static QString calculateChunkHash(const QByteArray& bytes);
};

} // namespace tavlimo
