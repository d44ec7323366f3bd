#pragma once

#include "app/core/services/web_server/websocket/utf8_validator.h"
#include "app/core/services/web_server/websocket/websocket_close_code.h"
#include "app/core/services/web_server/websocket/websocket_role.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tavlimo {

// Reads RFC 6455 frames and puts their payloads together into messages, in place: the caller
// asks where the next bytes go (`buffer`), reads that many from its socket straight there and
// says how many came (`commit`). A payload is read into the message buffer itself, unmasked and
// (for text) checked as UTF-8 while it is still in the cache, and never copied again; the
// buffer is used again for the next message unless whoever took the last one still holds it.
//
// It refuses what a server must refuse (a client must refuse the mirror image): frames not
// masked by a client or masked by a server, reserved bits, unknown opcodes, control frames that
// are fragmented or longer than 125 bytes, continuations without a start and data frames in
// the middle of a message (all 1002), text or a close reason that is not UTF-8 (1007), and
// messages over the size limit (1009, decided from the frame header before anything is held).
class WebSocketFrameParser {
public:
    enum class Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
    enum class Event { None, Text, Binary, Ping, Pong, Close, Failure };

    struct Window {
        char* data = nullptr;
        qsizetype size = 0;
    };

    WebSocketFrameParser(WebSocketRole role, qint64 maxMessageSize);

    // Applies to messages whose first frame has not arrived yet.
    void setMaxMessageSize(qint64 bytes) { maxMessageSize_ = bytes; }
    qint64 maxMessageSize() const { return maxMessageSize_; }

    // Where the next bytes go, and how many fit there before the parser has something to say.
    // Empty once a failure was reported.
    Window buffer();
    // `length` bytes (at most the window's size) were written to the window. Reports what they
    // completed; after Text or Binary the message is `message()`.
    Event commit(qsizetype length);

    // The last message, valid until the next commit. A holder that keeps a copy (implicit
    // sharing, no bytes copied) keeps the bytes: the parser then reads on into a new buffer.
    const QByteArray& message() const { return message_; }
    // The payload of the last ping or pong.
    QByteArray controlPayload() const { return QByteArray(control_, controlLength_); }
    // After Close: the peer's code (NoStatus when it gave none) and reason. After Failure: the
    // code and reason to close with.
    quint16 closeCode() const { return closeCode_; }
    const QString& closeReason() const { return closeReason_; }

    // Bytes of the message being put together (what a peer makes us hold right now).
    qint64 bufferedBytes() const { return messageInProgress_ ? messageFilled_ : 0; }
    bool hasFailed() const { return failed_; }

    static constexpr qsizetype kMaxControlPayload = 125;
    static constexpr qsizetype kMaxHeader = 14;

private:

    Event firstBytesComplete();
    Event headerComplete();
    Event frameComplete();
    Event closeFrame();
    Event fail(WebSocketCloseCode code, const char* reason);
    void startMessage();
    qsizetype headerLength() const;
    bool isControl() const { return quint8(opcode_) >= 8; }

    WebSocketRole role_;
    qint64 maxMessageSize_;
    bool failed_ = false;

    unsigned char header_[kMaxHeader] = {};
    qsizetype headerFilled_ = 0;
    bool inPayload_ = false;

    // The frame whose payload is being read.
    Opcode opcode_ = Opcode::Continuation;
    bool final_ = false;
    std::uint32_t maskKey_ = 0;
    bool masked_ = false;
    quint64 payloadLength_ = 0;
    quint64 payloadFilled_ = 0;

    QByteArray message_;
    bool messageInProgress_ = false;
    bool messageIsText_ = false;
    qint64 messageFilled_ = 0;
    Utf8Validator utf8_;

    char control_[kMaxControlPayload] = {};
    qsizetype controlLength_ = 0;

    quint16 closeCode_ = 0;
    QString closeReason_;
};

} // namespace tavlimo
