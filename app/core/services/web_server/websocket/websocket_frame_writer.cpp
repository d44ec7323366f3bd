/*
 * Encodes frame headers by hand and sends them with their payload, on one of two paths chosen by
 * role. A server makes two writes, header then payload, so the payload needs no copy. A client
 * draws a new key for each frame, then builds header and masked payload in one buffer and sends it
 * in one write. writeClose() only prepares a payload and goes through write() like any other
 * frame.
 */
#include "app/core/services/web_server/websocket/websocket_frame_writer.h"

#include "app/core/services/web_server/websocket/websocket_mask.h"

#include <QRandomGenerator>

#include <cstring>

namespace tavlimo {

QByteArray WebSocketFrameWriter::header(Opcode opcode, quint64 length, const std::uint32_t* maskKey)
{
    char bytes[WebSocketFrameParser::kMaxHeader];
    qsizetype size = 0;
    bytes[size++] = char(0x80 | quint8(opcode));
    const char maskBit = maskKey ? char(0x80) : char(0);
    // The shortest form that fits is used: 125 goes into the second byte itself, while 300 is sent
    // as 126, 0x01, 0x2C.
    if (length < 126) {
        bytes[size++] = char(maskBit | char(length));
    } else if (length <= 0xFFFF) {
        bytes[size++] = char(maskBit | 126);
        bytes[size++] = char(length >> 8);
        bytes[size++] = char(length);
    } else {
        bytes[size++] = char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes[size++] = char(length >> shift);
    }
    if (maskKey) {
        std::memcpy(bytes + size, maskKey, 4);
        size += 4;
    }
    return QByteArray(bytes, size);
}

QByteArray& WebSocketFrameWriter::reusableBuffer()
{
    // Resizing or filling a buffer that is still shared would force a copy of it first. Null is
    // tested apart because isDetached() is false for an array that owns no data.
    for (QByteArray& buffer : buffers_)
        if (buffer.isNull() || buffer.isDetached())
            return buffer;
    // All are still queued: this frame gets a buffer of its own.
    spare_ = QByteArray();
    return spare_;
}

qint64 WebSocketFrameWriter::write(QIODevice& device, Opcode opcode, const QByteArray& payload)
{
    if (role_ == WebSocketRole::Server) {
        const QByteArray head = header(opcode, quint64(payload.size()), nullptr);
        // A partial write counts as a failure too, since the rest of the frame is not sent later.
        if (device.write(head) != head.size())
            return -1;
        if (!payload.isEmpty() && device.write(payload) != payload.size())
            return -1;
        return head.size() + payload.size();
    }
    // Masking keys must be unpredictable to whatever chose the payload (RFC 6455, 10.3).
    const std::uint32_t key = QRandomGenerator::system()->generate();
    const QByteArray head = header(opcode, quint64(payload.size()), &key);
    QByteArray& frame = reusableBuffer();
    frame.resize(head.size() + payload.size());
    std::memcpy(frame.data(), head.constData(), size_t(head.size()));
    websocket_mask::copyMasked(frame.data() + head.size(), payload.constData(), payload.size(), key);
    const qint64 written = device.write(frame);
    return written == frame.size() ? written : -1;
}

qint64 WebSocketFrameWriter::writeClose(QIODevice& device, quint16 code, const QString& reason)
{
    QByteArray payload;
    payload.append(char(code >> 8)).append(char(code));
    QByteArray text = reason.toUtf8();
    if (text.size() > WebSocketFrameParser::kMaxControlPayload - 2) {
        qsizetype cut = WebSocketFrameParser::kMaxControlPayload - 2;
        // The test matches UTF-8 continuation bytes. If text[123], the first byte to be dropped,
        // is the second half of a two-byte character, cut moves back to 122 and the whole
        // character goes.
        while (cut > 0 && (quint8(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    payload.append(text);
    return write(device, Opcode::Close, payload);
}

} // namespace tavlimo
