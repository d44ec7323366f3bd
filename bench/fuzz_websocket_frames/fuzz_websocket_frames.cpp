// Fuzz target for the WebSocket frame parser, in libFuzzer's shape.
//
// Each input is a role and size limit (its first byte) and the bytes a peer sends. The parser
// is fed those bytes in three different random splittings and must report the same events
// every time, the same as a plain reference reader written byte by byte below, never a message
// over the limit, and only well-formed UTF-8 as text.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTAVLIMO_LIBFUZZER ... links libFuzzer's own
// driver. With the normal build this file carries a small driver of its own that mutates seed
// frames for a number of rounds, so `bench_fuzz_websocket_frames [rounds] [files...]` runs
// anywhere, and under the sanitizers in the build-asan tree.

#include "app/core/services/web_server/websocket/websocket_frame_parser.h"
#include "app/core/services/web_server/websocket/websocket_frame_writer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using tavlimo::WebSocketFrameParser;
using tavlimo::WebSocketRole;
using Event = WebSocketFrameParser::Event;

// One event in a form that can be compared, so that whole runs are checked with a vector
// comparison. code stays 0 except for Close and Failure, and a Failure carries no payload.
struct Report {
    Event event;
    QByteArray payload; // the message, the ping or pong payload, or the close reason
    quint16 code = 0;
    bool operator==(const Report& other) const
    {
        return event == other.event && payload == other.payload && code == other.code;
    }
};

// Aborting is what libFuzzer records as a finding. The input is printed in hex because frames are
// binary.
void check(bool condition, const char* what, const QByteArray& input)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\ninput (%lld bytes): %s\n", what, static_cast<long long>(input.size()),
        input.toHex().constData());
    std::abort();
}

// ---- the reference: everything in one buffer, one byte at a time, no cleverness ----

// True while `bytes` can still be the start of valid UTF-8; `complete` also when nothing is
// left unfinished. Decodes code points and checks their ranges, unlike the parser's validator.
bool utf8Prefix(const QByteArray& bytes, bool& complete)
{
    qsizetype i = 0;
    complete = true;
    while (i < bytes.size()) {
        const auto lead = quint8(bytes[i]);
        // The number of continuation bytes the lead byte announces: 0xE4 gives 2. A stray
        // continuation byte or a lead of 0xF8 and above gives -1.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0)
            return false;
        quint32 cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        int have = 0;
        for (; have < extra && i + 1 + have < bytes.size(); ++have) {
            const auto next = quint8(bytes[i + 1 + have]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (have < extra) {
            // Unfinished: the bytes so far must still allow a valid character.
            complete = false;
            // The missing bits are filled with zeros for the lowest and with ones for the highest
            // character still possible. ED A0 gives D800 to D83F, all surrogates, so it is refused
            // before its third byte arrives; E0 80 reaches 3F at most, below the minimum of 800.
            const quint32 low = cp << (6 * (extra - have));
            const quint32 high = low | ((1u << (6 * (extra - have))) - 1);
            const quint32 minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (high < minimum || low > 0x10FFFF || (low >= 0xD800 && high <= 0xDFFF))
                return false;
            return true;
        }
        // Refuses overlong forms, surrogates and values past 10FFFF: C1 BF decodes to 7F, below
        // the two-byte minimum of 80.
        const quint32 minimum = extra == 0 ? 0 : extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += 1 + extra;
    }
    return true;
}

// Returns the events up to the first failure or up to a frame the wire leaves unfinished. The
// order of the checks matters: it decides which code is reported when a frame breaks several rules
// at once, and the parser must report the same one.
std::vector<Report> reference(const QByteArray& wire, WebSocketRole role, qint64 limit)
{
    std::vector<Report> out;
    auto fail = [&](quint16 code) { out.push_back({ Event::Failure, {}, code }); };
    qsizetype at = 0;
    // This state outlives a single frame. Continuation frames have opcode 0, so whether the
    // message is text must be remembered from its first frame.
    bool inMessage = false;
    bool text = false;
    QByteArray message;
    while (wire.size() - at >= 2) {
        const auto b0 = quint8(wire[at]);
        const auto b1 = quint8(wire[at + 1]);
        const int opcode = b0 & 0x0F;
        const bool fin = b0 & 0x80;
        const bool masked = b1 & 0x80;
        const bool control = opcode >= 8;
        // The three reserved bits have no meaning without an extension, so a set one is a protocol
        // error, 1002.
        if (b0 & 0x70)
            return fail(1002), out;
        if (!(opcode <= 2 || (opcode >= 8 && opcode <= 10)))
            return fail(1002), out;
        // A server accepts only masked frames and a client only unmasked ones.
        if (masked != (role == WebSocketRole::Server))
            return fail(1002), out;
        // Control frames may not be fragmented or exceed 125 bytes, which also rules out the
        // markers 126 and 127 for longer lengths.
        if (control && (!fin || (b1 & 0x7F) > 125))
            return fail(1002), out;
        // A continuation needs an open message, and the next check refuses a new message while one
        // is open.
        if (!control && opcode == 0 && !inMessage)
            return fail(1002), out;
        if (!control && opcode != 0 && inMessage)
            return fail(1002), out;
        qsizetype p = at + 2;
        quint64 length = b1 & 0x7F;
        const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        // The length is judged once the whole header (mask included) is there.
        if (wire.size() - p < extended + (masked ? 4 : 0))
            return out;
        // The extended length is big-endian: after the marker 126, the bytes 01 2C mean 300.
        if (extended) {
            length = 0;
            for (int i = 0; i < extended; ++i)
                length = (length << 8) | quint8(wire[p + i]);
            p += extended;
            if (length >> 63)
                return fail(1002), out;
        }
        // An all-zero key leaves the bytes as they are, so unmasked frames can go through the same
        // XOR below.
        unsigned char key[4] = { 0, 0, 0, 0 };
        if (masked) {
            std::memcpy(key, wire.constData() + p, 4);
            p += 4;
        }
        if (!control) {
            if (opcode != 0) {
                inMessage = true;
                text = opcode == 1;
                message.clear();
            }
            // The limit applies to the whole message and is judged from the header, before the
            // payload arrives. With a limit of 125 and 80 bytes gathered, 45 remain, so another
            // frame of 80 fails with 1009. Subtracting on the limit's side avoids an overflow for
            // huge lengths.
            if (length > quint64(limit - message.size()))
                return fail(1009), out;
        }
        const qsizetype available = qsizetype(std::min<quint64>(length, quint64(wire.size() - p)));
        QByteArray payload = wire.mid(p, available);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(quint8(payload[i]) ^ key[i % 4]);
        bool complete = true;
        // Checked on whatever part of the payload is there, so bad text fails even inside an
        // unfinished frame. The earlier fragments are included because a character may be split
        // between frames.
        if (!control && text && !utf8Prefix(message + payload, complete))
            return fail(1007), out;
        if (quint64(available) < length)
            return out;
        at = p + available;
        // Control frames leave message and inMessage alone, so they may come between the fragments
        // of a message.
        if (control) {
            if (opcode == 9 || opcode == 10) {
                out.push_back({ opcode == 9 ? Event::Ping : Event::Pong, payload, 0 });
                continue;
            }
            // A close without a payload is reported as 1005, the code for "no status given"; a
            // single byte cannot hold a code and is an error.
            if (payload.isEmpty()) {
                out.push_back({ Event::Close, {}, 1005 });
                continue;
            }
            if (payload.size() == 1)
                return fail(1002), out;
            const quint16 code = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
            // 03 E8 reads as 1000 and passes. Codes such as 1005, 1006 and 1015 are reserved for
            // local use and must not appear on the wire.
            const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014)
                || (code >= 3000 && code <= 4999);
            if (!sendable)
                return fail(1002), out;
            // A close reason has no later fragment to finish it, so a cut-off character is an
            // error here.
            bool reasonComplete = true;
            if (!utf8Prefix(payload.mid(2), reasonComplete) || !reasonComplete)
                return fail(1007), out;
            out.push_back({ Event::Close, payload.mid(2), code });
            continue;
        }
        message += payload;
        if (!fin)
            continue;
        inMessage = false;
        // Only the last frame turns an unfinished character into an error; between fragments it is
        // allowed.
        if (text && !complete)
            return fail(1007), out;
        out.push_back({ text ? Event::Text : Event::Binary, message, 0 });
    }
    return out;
}

// ---- the parser under test, fed in random pieces ----

std::vector<Report> parse(const QByteArray& wire, WebSocketRole role, qint64 limit, std::uint32_t seed)
{
    std::mt19937 random(seed);
    WebSocketFrameParser parser(role, limit);
    std::vector<Report> out;
    qsizetype at = 0;
    while (at < wire.size()) {
        // The bytes are copied straight into the window the parser offers, and commit tells it how
        // many arrived. An empty window ends the feeding.
        const auto window = parser.buffer();
        if (window.size == 0)
            break;
        // Seed 0 fills each window as far as the input allows; other seeds take pieces of 1 to 97
        // bytes.
        const qsizetype piece = seed == 0 ? window.size : qsizetype(random() % 97) + 1;
        const qsizetype n = std::min({ window.size, piece, wire.size() - at });
        std::memcpy(window.data, wire.constData() + at, size_t(n));
        at += n;
        const Event event = parser.commit(n);
        switch (event) {
        case Event::None:
            break;
        case Event::Text:
        case Event::Binary:
            // Decoding puts U+FFFD in place of ill-formed bytes, so for such text the round trip
            // would not give the same bytes back.
            check(parser.message().size() <= limit, "a message within the limit", wire);
            if (event == Event::Text)
                check(QString::fromUtf8(parser.message()).toUtf8() == parser.message(), "text is UTF-8", wire);
            out.push_back({ event, parser.message(), 0 });
            break;
        case Event::Ping:
        case Event::Pong:
            out.push_back({ event, parser.controlPayload(), 0 });
            break;
        case Event::Close:
            out.push_back({ event, parser.closeReason().toUtf8(), parser.closeCode() });
            break;
        case Event::Failure:
            out.push_back({ event, {}, parser.closeCode() });
            break;
        }
        check(parser.bufferedBytes() <= limit, "the message in progress within the limit", wire);
    }
    return out;
}

void fuzzOne(const QByteArray& input)
{
    if (input.isEmpty())
        return;
    // Bit 0 picks the role and the next three bits the limit: 0x0A means the server role with
    // limits[5], 65536. Higher bits have no effect.
    const auto selector = quint8(input[0]);
    const WebSocketRole role = (selector & 1) ? WebSocketRole::Client : WebSocketRole::Server;
    static const qint64 limits[] = { 0, 1, 125, 126, 1000, 65536, 1 << 20, 8 << 20 };
    const qint64 limit = limits[(selector >> 1) % 8];
    const QByteArray wire = input.mid(1);

    // The run with full windows is the yardstick for both random splittings and for the reference.
    const std::vector<Report> whole = parse(wire, role, limit, 0);
    check(parse(wire, role, limit, 1) == whole, "the same events whatever the read sizes (1)", input);
    check(parse(wire, role, limit, 2) == whole, "the same events whatever the read sizes (2)", input);
    check(reference(wire, role, limit) == whole, "the same events as the reference reader", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzOne(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}

#ifndef TAVLIMO_LIBFUZZER
namespace {

// Builds a masked frame as a client would send it. The key is applied in its byte order in memory,
// which has to match what the writer puts in the header. Without fin the top bit of the first byte
// is cleared, turning 0x81 into 0x01.
QByteArray clientFrame(WebSocketFrameParser::Opcode opcode, const QByteArray& payload, bool fin = true)
{
    const std::uint32_t key = 0xa1b2c3d4;
    QByteArray frame = tavlimo::WebSocketFrameWriter::header(opcode, quint64(payload.size()), &key);
    if (!fin)
        frame[0] = char(quint8(frame[0]) & 0x7F);
    QByteArray body = payload;
    const auto* k = reinterpret_cast<const unsigned char*>(&key);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(quint8(body[i]) ^ k[i % 4]);
    return frame + body;
}

std::vector<QByteArray> seeds()
{
    using Opcode = WebSocketFrameParser::Opcode;
    // The first five bytes end in the middle of the "ß", so the fragmented seed below splits a
    // character around a ping.
    const QByteArray utf8 = QStringLiteral("grüße ✓ 你好 🙂").toUtf8();
    std::vector<QByteArray> wires = {
        clientFrame(Opcode::Text, "{\"type\":\"heartbeat\"}"),
        clientFrame(Opcode::Text, utf8.first(5), false) + clientFrame(Opcode::Ping, "p")
            + clientFrame(Opcode::Continuation, utf8.mid(5)),
        clientFrame(Opcode::Binary, QByteArray(300, 'b')) + clientFrame(Opcode::Pong, ""),
        clientFrame(Opcode::Binary, QByteArray(80, 'f'), false) + clientFrame(Opcode::Continuation, QByteArray(80, 'g')),
        clientFrame(Opcode::Text, QByteArray(70000, 'x')),
        clientFrame(Opcode::Close, QByteArray("\x03\xE8", 2) + "bye"),
        tavlimo::WebSocketFrameWriter::header(Opcode::Text, 5, nullptr) + "plain",
    };
    std::vector<QByteArray> inputs;
    // Each wire is tried as a server with limits 0, 1000, 65536, 1 MiB and 8 MiB, and as a client
    // with limit 0. The 70000-byte text is therefore over some limits and within others.
    for (const QByteArray& wire : wires)
        for (const char selector : { '\x00', '\x01', '\x08', '\x0a', '\x0c', '\x0e' })
            inputs.push_back(QByteArray(1, selector) + wire);
    return inputs;
}

// Applies one to four edits. The loop stops once the input is empty, since the position is taken
// modulo its size. Position 0 is the selector, so an edit there can change the role or the limit.
QByteArray mutate(QByteArray input, std::mt19937& random)
{
    const int edits = int(random() % 4) + 1;
    for (int e = 0; e < edits && !input.isEmpty(); ++e) {
        const qsizetype at = qsizetype(random() % quint32(input.size()));
        switch (random() % 6) {
        case 0:
            input[at] = char(quint8(input[at]) ^ (1u << (random() % 8)));
            break;
        case 1:
            input[at] = char(random());
            break;
        case 2:
            input.insert(at, char(random()));
            break;
        case 3:
            input.remove(at, 1);
            break;
        case 4:
            input.truncate(at + 1);
            break;
        case 5:
            input.append(input.mid(at, 64));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    // The first argument is taken as the number of rounds, and files start at the second. Text
    // that is not a number gives 0, so only the unchanged corpus is run.
    const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
    std::vector<QByteArray> corpus = seeds();
    for (int i = 2; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (file.open(QIODevice::ReadOnly))
            corpus.push_back(file.readAll());
    }
    for (const QByteArray& input : corpus)
        fuzzOne(input);
    // A fixed seed makes the same corpus and number of rounds give the same inputs again.
    std::mt19937 random(20240513);
    for (long round = 0; round < rounds; ++round)
        fuzzOne(mutate(corpus[size_t(random() % corpus.size())], random));
    // Reached only when every property held, because check aborts the process on the first that
    // does not.
    std::printf("fuzz_websocket_frames: %zu seeds and %ld mutated inputs, every property held\n", corpus.size(), rounds);
    return 0;
}
#endif
