/*
 * Runs a two-stage state machine, header then payload, driven by alternating calls to buffer() and
 * commit(). While a header is read, the window points into header_ and widens once the second byte
 * tells the full length. After that it points at control_ or at the unfilled tail of message_, so
 * a control frame can arrive between two fragments without disturbing the message. Control passes
 * from firstBytesComplete() to headerComplete() to frameComplete(), and fail() is the one exit for
 * refused input.
 */
#include "app/core/services/web_server/websocket/websocket_frame_parser.h"

#include "app/core/services/web_server/websocket/websocket_mask.h"

#include <cstring>

namespace tavlimo {

namespace {

bool isKnownOpcode(quint8 opcode)
{
    // Leaves out 3 to 7 and 11 to 15, which RFC 6455 reserves.
    return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}

// Codes a peer may close with: those this protocol defines for the wire (1004 to 1006 and 1015
// never are), and the ranges for libraries and applications.
bool isSendableCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

} // namespace

WebSocketFrameParser::WebSocketFrameParser(WebSocketRole role, qint64 maxMessageSize)
    : role_(role)
    , maxMessageSize_(maxMessageSize)
{
}

qsizetype WebSocketFrameParser::headerLength() const
{
    // The mask bit and the short length sit in the second byte, so no more than two bytes are
    // asked for until it is in; asking for more could swallow the start of the next frame.
    if (headerFilled_ < 2)
        return 2;
    const int length7 = header_[1] & 0x7F;
    // A masked frame with 126 here needs 2 + 2 + 4 = 8 bytes; the longest, 127 with a mask, needs
    // 2 + 8 + 4 = 14, which is kMaxHeader.
    const qsizetype extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    return 2 + extended + ((header_[1] & 0x80) ? 4 : 0);
}

WebSocketFrameParser::Window WebSocketFrameParser::buffer()
{
    if (failed_)
        return {};
    if (!inPayload_)
        return { reinterpret_cast<char*>(header_) + headerFilled_, headerLength() - headerFilled_ };
    const auto remaining = qsizetype(payloadLength_ - payloadFilled_);
    if (isControl())
        return { control_ + payloadFilled_, remaining };
    // headerComplete() has already resized message_ for the whole frame, so there is room for all
    // that remains.
    return { message_.data() + messageFilled_, remaining };
}

WebSocketFrameParser::Event WebSocketFrameParser::commit(qsizetype length)
{
    // A read that brought nothing, or returned -1, can be passed in as it is and changes nothing.
    if (failed_ || length <= 0)
        return Event::None;
    if (!inPayload_) {
        headerFilled_ += length;
        // The window ends at two bytes until both are in, so the count cannot jump past two and
        // this check runs once per frame.
        if (headerFilled_ == 2 && firstBytesComplete() == Event::Failure)
            return Event::Failure;
        if (headerFilled_ < headerLength())
            return Event::None;
        return headerComplete();
    }
    char* at = isControl() ? control_ + payloadFilled_ : message_.data() + messageFilled_;
    // payloadFilled_ must still be the count before this piece, as it selects the key byte for the
    // piece's first byte: after 5 earlier bytes that is key byte 5 % 4 = 1.
    if (masked_)
        websocket_mask::applyInPlace(at, length, maskKey_, payloadFilled_);
    payloadFilled_ += quint64(length);
    if (!isControl()) {
        messageFilled_ += length;
        // The validator is reset only in startMessage(), so it sees all pieces and fragments of
        // one message as a single run of bytes.
        if (messageIsText_ && !utf8_.feed(at, length))
            return fail(WebSocketCloseCode::InvalidPayload, "invalid UTF-8 in a text message");
    }
    return payloadFilled_ < payloadLength_ ? Event::None : frameComplete();
}

// Everything but the length can be judged from the first two bytes: a bad frame is refused
// before its length or mask is read.
WebSocketFrameParser::Event WebSocketFrameParser::firstBytesComplete()
{
    const quint8 first = header_[0];
    const quint8 second = header_[1];
    if (first & 0x70)
        return fail(WebSocketCloseCode::ProtocolError, "reserved bits set");
    if (!isKnownOpcode(first & 0x0F))
        return fail(WebSocketCloseCode::ProtocolError, "unknown opcode");
    // Stored before the checks below because isControl() reads it.
    opcode_ = Opcode(first & 0x0F);
    final_ = first & 0x80;
    masked_ = second & 0x80;
    if (role_ == WebSocketRole::Server && !masked_)
        return fail(WebSocketCloseCode::ProtocolError, "unmasked client frame");
    if (role_ == WebSocketRole::Client && masked_)
        return fail(WebSocketCloseCode::ProtocolError, "masked server frame");
    // Control frames skip the two message checks: a ping may come between fragments, and it leaves
    // messageInProgress_ as it was.
    if (isControl()) {
        if (!final_)
            return fail(WebSocketCloseCode::ProtocolError, "fragmented control frame");
        if ((second & 0x7F) > kMaxControlPayload)
            return fail(WebSocketCloseCode::ProtocolError, "control frame over 125 bytes");
    } else if (opcode_ == Opcode::Continuation && !messageInProgress_) {
        return fail(WebSocketCloseCode::ProtocolError, "continuation without a message");
    } else if (opcode_ != Opcode::Continuation && messageInProgress_) {
        return fail(WebSocketCloseCode::ProtocolError, "new message inside a fragmented one");
    }
    return Event::None;
}

WebSocketFrameParser::Event WebSocketFrameParser::headerComplete()
{
    const int length7 = header_[1] & 0x7F;
    qsizetype at = 2;
    if (length7 < 126) {
        payloadLength_ = quint64(length7);
    } else {
        const int bytes = length7 == 126 ? 2 : 8;
        // The length is in network byte order: 0x01 0x00 after a 126 gives (1 << 8) | 0 = 256.
        payloadLength_ = 0;
        for (int i = 0; i < bytes; ++i)
            payloadLength_ = (payloadLength_ << 8) | header_[at + i];
        at += bytes;
        // With its top bit set the length would turn negative in a signed 64-bit cast.
        if (payloadLength_ >> 63)
            return fail(WebSocketCloseCode::ProtocolError, "frame length out of range");
    }
    // Copied byte for byte, so the key keeps its wire order on any machine, as the mask functions
    // expect.
    if (masked_)
        std::memcpy(&maskKey_, header_ + at, 4);
    // From here the header count is free for the next frame, which must start again with a
    // two-byte window.
    headerFilled_ = 0;
    payloadFilled_ = 0;

    if (!isControl()) {
        if (opcode_ != Opcode::Continuation) {
            // Has to come before the size check, which counts the bytes already held: a new
            // message must start from zero.
            startMessage();
            messageIsText_ = opcode_ == Opcode::Text;
        }
        // Fragments count together: with a limit of 100 and 60 bytes held, a continuation of 41 is
        // refused because only 40 are left.
        if (payloadLength_ > quint64(maxMessageSize_ - messageFilled_))
            return fail(WebSocketCloseCode::TooBig, "message too big");
        // Grows the reused buffer only when this message is longer than any before it.
        message_.resize(messageFilled_ + qsizetype(payloadLength_));
    }
    inPayload_ = true;
    // An empty payload would give an empty window, and commit() ignores a length of zero, so such
    // a frame has to be finished here.
    return payloadLength_ == 0 ? frameComplete() : Event::None;
}

void WebSocketFrameParser::startMessage()
{
    // Someone kept the last message: it is theirs now, and this one gets a buffer of its own.
    if (!message_.isDetached())
        message_ = QByteArray();
    message_.resize(0);
    messageFilled_ = 0;
    messageInProgress_ = true;
    utf8_.reset();
}

WebSocketFrameParser::Event WebSocketFrameParser::frameComplete()
{
    // Cleared before anything is reported, so that the next window is for a header again.
    inPayload_ = false;
    if (isControl()) {
        controlLength_ = qsizetype(payloadLength_);
        if (opcode_ == Opcode::Ping)
            return Event::Ping;
        if (opcode_ == Opcode::Pong)
            return Event::Pong;
        return closeFrame();
    }
    // A fragment that is not the last ends silently; its message is reported with the final one.
    if (!final_)
        return Event::None;
    messageInProgress_ = false;
    // Only the end of the message can tell a character cut short from one still arriving.
    if (messageIsText_ && !utf8_.isComplete())
        return fail(WebSocketCloseCode::InvalidPayload, "invalid UTF-8 in a text message");
    return messageIsText_ ? Event::Text : Event::Binary;
}

WebSocketFrameParser::Event WebSocketFrameParser::closeFrame()
{
    if (controlLength_ == 0) {
        closeCode_ = quint16(WebSocketCloseCode::NoStatus);
        closeReason_.clear();
        return Event::Close;
    }
    if (controlLength_ == 1)
        return fail(WebSocketCloseCode::ProtocolError, "close frame of one byte");
    // 0x03 0xE8 gives 3 * 256 + 232 = 1000. The quint8 casts keep a negative char from spreading
    // its sign bits over the result.
    const auto code = quint16((quint8(control_[0]) << 8) | quint8(control_[1]));
    if (!isSendableCloseCode(code))
        return fail(WebSocketCloseCode::ProtocolError, "invalid close code");
    // Checked before decoding, because fromUtf8() replaces bad bytes instead of reporting them.
    if (!Utf8Validator::isValid(control_ + 2, controlLength_ - 2))
        return fail(WebSocketCloseCode::InvalidPayload, "invalid UTF-8 in a close reason");
    closeCode_ = code;
    closeReason_ = QString::fromUtf8(control_ + 2, controlLength_ - 2);
    return Event::Close;
}

WebSocketFrameParser::Event WebSocketFrameParser::fail(WebSocketCloseCode code, const char* reason)
{
    // Nothing clears this flag, so buffer() stays empty and commit() returns None from now on; a
    // new connection needs a new parser.
    failed_ = true;
    closeCode_ = quint16(code);
    closeReason_ = QString::fromLatin1(reason);
    return Event::Failure;
}

} // namespace tavlimo
