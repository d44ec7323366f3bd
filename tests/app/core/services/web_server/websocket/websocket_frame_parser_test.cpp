/*
 * Feeds hand-built WebSocket frames to the parser and checks the events, messages and close codes
 * that come out, without any socket. `frame` encodes the wire bytes, and `parse` copies them into
 * the window the parser offers, commits them and collects the result of each event. Running the
 * same wire with different step sizes shows that read boundaries do not matter. The last test
 * compares the masking routines with a plain byte-by-byte calculation, which matters here because
 * `frame` itself masks with one of them.
 */
#include "app/core/services/web_server/websocket/websocket_frame_parser.h"
#include "app/core/services/web_server/websocket/websocket_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace tavlimo;
using Event = WebSocketFrameParser::Event;

namespace {

// The four bytes all differ, so a payload unmasked with the key shifted by one to three positions
// comes out wrong and is noticed.
constexpr std::uint32_t kKey = 0x9a3c51e7;

// A frame as a peer could put it on the wire: `first` is the FIN/RSV/opcode byte as it stands.
QByteArray frame(quint8 first, const QByteArray& payload, bool masked = true)
{
    QByteArray out;
    out.append(char(first));
    const char maskBit = masked ? char(0x80) : char(0);
    const quint64 length = quint64(payload.size());
    // The shortest length form is chosen: up to 125 fits in the second byte, 126 to 65535 follows
    // the marker 126 in two bytes, and anything longer follows 127 in eight, high byte first. A
    // payload of 70000 is 0x11170 and ends in 01 11 70.
    if (length < 126) {
        out.append(char(maskBit | char(length)));
    } else if (length <= 0xFFFF) {
        out.append(char(maskBit | 126)).append(char(length >> 8)).append(char(length));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char(length >> shift));
    }
    QByteArray body = payload;
    if (masked) {
        // The key is copied as it lies in memory and the mask routine takes the same integer, so
        // both agree on any byte order.
        out.append(reinterpret_cast<const char*>(&kKey), 4);
        websocket_mask::applyInPlace(body.data(), body.size(), kKey);
    }
    return out + body;
}

QByteArray text(const QByteArray& payload, bool masked = true) { return frame(0x81, payload, masked); }

// Everything one run produced. The close code and reason are overwritten at each event, so they
// describe the last one.
struct Outcome {
    std::vector<Event> events;
    std::vector<QByteArray> messages;
    std::vector<QByteArray> controls;
    quint16 closeCode = 0;
    QString closeReason;
};

// Feeds `wire` in pieces of at most `step` bytes, the way reads from a socket arrive.
Outcome parse(WebSocketFrameParser& parser, const QByteArray& wire, qsizetype step = 1 << 30)
{
    Outcome out;
    qsizetype at = 0;
    while (at < wire.size()) {
        // A window of size zero means that the parser accepts no more input, as after a failure.
        // Stopping here keeps the loop from spinning on bytes that cannot be delivered.
        const auto window = parser.buffer();
        if (window.size == 0)
            break;
        const qsizetype n = std::min({ window.size, step, wire.size() - at });
        std::memcpy(window.data, wire.constData() + at, size_t(n));
        at += n;
        // A commit reports at most one event, so its message or control payload has to be fetched
        // before more bytes are offered; the parser may reuse the buffer afterwards.
        const Event event = parser.commit(n);
        if (event == Event::None)
            continue;
        out.events.push_back(event);
        if (event == Event::Text || event == Event::Binary)
            out.messages.push_back(parser.message());
        if (event == Event::Ping || event == Event::Pong)
            out.controls.push_back(parser.controlPayload());
        out.closeCode = parser.closeCode();
        out.closeReason = parser.closeReason();
    }
    return out;
}

// Each call starts a new parser, so no half-read fragment carries over from one case to the next.
Outcome parseAsServer(const QByteArray& wire, qint64 limit = 1 << 20, qsizetype step = 1 << 30)
{
    WebSocketFrameParser parser(WebSocketRole::Server, limit);
    return parse(parser, wire, step);
}

} // namespace

// What a server must refuse, each with the code it closes with; a client refuses the mirror
// image of the masking rule.
TEST(WebSocketFrameParser, RefusesWhatTheProtocolForbidsWithItsCloseCode)
{
    const QByteArray oneByteClose = QByteArray(1, '\x03');
    struct Case {
        const char* what;
        QByteArray wire;
        quint16 code;
    };
    // The first byte is spelled out in full: 0xC1 is FIN, RSV1 and text, 0x91 is FIN, RSV3 and
    // text, and 0x09 is a ping without FIN. Close codes are high byte first, so 0x03 0xED is 3 *
    // 256 + 237 = 1005. The two fragments of 600 bytes each pass the limit of 1024 and exceed it
    // only together.
    const std::vector<Case> cases = {
        { "unmasked client frame", text("hello", false), 1002 },
        { "RSV1 set", frame(0xC1, "x"), 1002 },
        { "RSV3 set", frame(0x91, "x"), 1002 },
        { "opcode 3", frame(0x83, "x"), 1002 },
        { "opcode 0xB", frame(0x8B, ""), 1002 },
        { "ping over 125 bytes", frame(0x89, QByteArray(126, 'p')), 1002 },
        { "fragmented ping", frame(0x09, "p"), 1002 },
        { "continuation without a start", frame(0x80, "tail"), 1002 },
        { "text inside a fragmented text", frame(0x01, "a") + text("b"), 1002 },
        { "close of one byte", frame(0x88, oneByteClose), 1002 },
        { "close code 1005 on the wire", frame(0x88, QByteArray("\x03\xED", 2)), 1002 },
        { "close code 999", frame(0x88, QByteArray("\x03\xE7", 2)), 1002 },
        { "close code 2000", frame(0x88, QByteArray("\x07\xD0", 2)), 1002 },
        { "invalid UTF-8 in text", text("ok \xC0\xAF"), 1007 },
        { "surrogate in text", text("\xED\xA0\x80"), 1007 },
        { "text ending inside a character", text("\xE2\x82"), 1007 },
        { "invalid UTF-8 in a close reason", frame(0x88, QByteArray("\x03\xE8\xFF", 3)), 1007 },
        { "message over the limit", text(QByteArray(1025, 'a')), 1009 },
        { "fragments adding up over the limit", frame(0x01, QByteArray(600, 'a')) + frame(0x80, QByteArray(600, 'a')),
            1009 },
        { "64-bit length with its top bit set",
            QByteArray("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14), 1002 },
    };
    for (const Case& c : cases) {
        // One byte at a time and all at once must lead to the same refusal, so no check may depend
        // on having a whole frame in hand.
        for (const qsizetype step : { qsizetype(1), qsizetype(1) << 30 }) {
            const Outcome out = parseAsServer(c.wire, 1024, step);
            ASSERT_FALSE(out.events.empty()) << c.what;
            EXPECT_EQ(out.events.back(), Event::Failure) << c.what;
            EXPECT_EQ(out.closeCode, c.code) << c.what;
            EXPECT_TRUE(out.messages.empty()) << c.what;
        }
    }

    // Servers send unmasked frames, so for a client the mask itself is the error.
    WebSocketFrameParser client(WebSocketRole::Client, 1024);
    const Outcome masked = parse(client, text("from a server", true));
    ASSERT_EQ(masked.events, std::vector<Event> { Event::Failure });
    EXPECT_EQ(masked.closeCode, 1002);
}

// A refusal is decided from the header: a peer that announces a huge message is turned away
// before the parser holds any of it.
TEST(WebSocketFrameParser, DecidesSizeAndFrameRefusalsBeforeReadingThePayload)
{
    WebSocketFrameParser parser(WebSocketRole::Server, 64 * 1024);
    // The second byte 0xFF means masked with a 64-bit length. That length is 0x100000000, or 4
    // GiB, against a limit of 64 KiB. The four key bytes complete the header and no payload
    // follows, so the refusal can rest on nothing else.
    const QByteArray header = QByteArray("\x81\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10) + QByteArray(4, '\x11');
    const Outcome out = parse(parser, header);
    EXPECT_EQ(out.events, std::vector<Event> { Event::Failure });
    EXPECT_EQ(out.closeCode, 1009);
    EXPECT_EQ(parser.bufferedBytes(), 0);
    EXPECT_EQ(parser.buffer().size, 0);
    // The capacity is checked as well as the content, since reserving room for the announced
    // length would already cost the memory.
    EXPECT_LE(parser.message().capacity(), 64 * 1024);
}

// Frames arrive split at any byte: the messages are the same whatever the reads were, control
// frames in the middle of a fragmented message come out on their own, and every length form
// (7-bit, 16-bit, 64-bit) is read.
TEST(WebSocketFrameParser, PutsMessagesTogetherWhateverTheReadBoundaries)
{
    // More than 65535 bytes, which forces the 64-bit length form.
    const QByteArray big(70000, 'b');
    // The ü occupies bytes 2 and 3, so the first fragment of 3 bytes ends in the middle of it.
    // UTF-8 checking therefore has to carry its state across fragments and across the ping between
    // them.
    QByteArray utf8 = QStringLiteral("grüße ✓ 你好 🙂").toUtf8();
    // The fragments split a character in two.
    const QByteArray wire = frame(0x01, utf8.first(3)) + frame(0x89, "are you there") + frame(0x00, utf8.mid(3, 9))
        + frame(0x8A, "") + frame(0x80, utf8.mid(12)) + frame(0x82, big) + text("") + text(QByteArray(126, 'm'))
        + frame(0x88, QByteArray("\x03\xE8", 2) + "bye");

    for (const qsizetype step : { 1, 2, 3, 7, 13, 4096, 1 << 30 }) {
        const Outcome out = parseAsServer(wire, 1 << 20, step);
        // Ping and Pong come before the first Text because that message is complete only with its
        // last fragment. The empty text must still give an event of its own.
        const std::vector<Event> expected { Event::Ping, Event::Pong, Event::Text, Event::Binary, Event::Text,
            Event::Text, Event::Close };
        ASSERT_EQ(out.events, expected) << "step " << step;
        EXPECT_EQ(out.messages[0], utf8);
        EXPECT_EQ(out.messages[1], big);
        EXPECT_EQ(out.messages[2], QByteArray());
        EXPECT_EQ(out.messages[3], QByteArray(126, 'm'));
        EXPECT_EQ(out.controls[0], QByteArray("are you there"));
        EXPECT_EQ(out.closeCode, 1000);
        EXPECT_EQ(out.closeReason, QStringLiteral("bye"));
    }
}

TEST(WebSocketFrameParser, ReadsAnEmptyCloseAsNoStatus)
{
    // 1005 only reports that the frame carried no code; the same number sent on the wire is
    // refused in the first test.
    const Outcome out = parseAsServer(frame(0x88, ""));
    ASSERT_EQ(out.events, std::vector<Event> { Event::Close });
    EXPECT_EQ(out.closeCode, 1005);
}

// The message buffer is used again when nobody kept the last message, and left to its holder
// when somebody did: a kept message never changes under its holder.
TEST(WebSocketFrameParser, ReusesTheMessageBufferUnlessTheLastMessageIsStillHeld)
{
    WebSocketFrameParser parser(WebSocketRole::Server, 1 << 20);
    // The returned Outcome is a temporary, so its shared copy of the message is gone when the
    // statement ends and nobody holds the buffer.
    parse(parser, text(QByteArray(5000, 'a')));
    const char* first = parser.message().constData();
    parse(parser, text(QByteArray(4000, 'b')));
    EXPECT_EQ(parser.message().constData(), first) << "a message nobody kept leaves its buffer for the next";

    // QByteArray shares its data on copy, so this makes `kept` a second holder of the parser's
    // buffer. The next message then has to go elsewhere, or the text of `kept` would change.
    const QByteArray kept = parser.message();
    parse(parser, text(QByteArray(4000, 'c')));
    EXPECT_NE(parser.message().constData(), kept.constData());
    EXPECT_EQ(kept, QByteArray(4000, 'b'));
    EXPECT_EQ(parser.message(), QByteArray(4000, 'c'));
}

// Masked payloads come out right whatever the alignment of a read within the payload.
TEST(WebSocketMask, MatchesTheBytewiseDefinitionAtEveryOffsetAndLength)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray data(300, Qt::Uninitialized);
    for (char& c : data)
        c = char(random());
    const std::uint32_t key = 0x01ff80c3;
    unsigned char keyBytes[4];
    std::memcpy(keyBytes, &key, 4);
    // Offsets 0 to 8 go round the four-byte key twice and begin a third turn. The lengths lie on
    // and next to 8 and 32, where code working in blocks would switch to its remainder handling.
    for (quint64 offset = 0; offset < 9; ++offset) {
        for (qsizetype length : { 0, 1, 7, 8, 9, 31, 32, 33, 100, 299 }) {
            QByteArray expected = data.first(length);
            // The reference result: byte i takes the key byte at (offset + i) % 4, so with offset
            // 6 byte 3 uses index 1.
            for (qsizetype i = 0; i < length; ++i)
                expected[i] = char(quint8(expected[i]) ^ keyBytes[(offset + quint64(i)) % 4]);
            QByteArray inPlace = data.first(length);
            websocket_mask::applyInPlace(inPlace.data(), length, key, offset);
            EXPECT_EQ(inPlace, expected) << offset << " " << length;
            // copyMasked takes no offset and starts at the first key byte, so it can only be
            // compared here.
            if (offset == 0) {
                QByteArray copied(length, Qt::Uninitialized);
                websocket_mask::copyMasked(copied.data(), data.constData(), length, key);
                EXPECT_EQ(copied, expected) << length;
            }
        }
    }
}
