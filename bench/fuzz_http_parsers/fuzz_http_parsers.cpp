// Fuzz target for the LAN server's request-head and Range parsers, in libFuzzer's shape.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTAVLIMO_LIBFUZZER ... links libFuzzer's own
// driver. With the normal build this file carries a small driver of its own: it mutates a set
// of seed heads (and any files named on the command line) for a number of rounds and checks the
// same properties, so a plain `bench_fuzz_http_parsers [rounds] [files...]` runs anywhere.

#include "app/core/services/web_server/http/byte_range.h"
#include "app/core/services/web_server/http/http_request_head.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

void check(bool condition, const char* what, const QByteArray& input)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\ninput (%lld bytes): %s\n", what, static_cast<long long>(input.size()),
        input.toPercentEncoding(" :/=-,").constData());
    std::abort();
}

void fuzzOne(const QByteArray& input)
{
    using tavlimo::ByteRange;
    using tavlimo::HttpRequestHead;

    // As the connection hands it over: everything up to the first empty line.
    const qsizetype end = input.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? input : input.first(end + 4);
    const auto parsed = HttpRequestHead::parse(head);
    check(parsed.head.has_value() != (parsed.errorStatus != 0), "either a head or an error status", input);
    if (parsed.head) {
        const HttpRequestHead& h = *parsed.head;
        check(!h.method.isEmpty() && h.target.startsWith('/'), "request line shape", input);
        check(h.path + (h.query.isEmpty() && !h.target.contains('?') ? QByteArray() : "?" + h.query) == h.target,
            "path and query make up the target", input);
        check(h.contentLength >= 0, "content length is never negative", input);
        for (const auto& [name, value] : h.headers) {
            check(!name.isEmpty() && name == name.toLower(), "header names are lower-cased tokens", input);
            check(!value.contains('\r') && !value.contains('\n') && !value.contains('\0'), "no CR, LF or NUL in values",
                input);
        }
        if (const auto range = h.header("range"))
            for (const qint64 size : { qint64(0), qint64(1), qint64(1000), qint64(1) << 40 })
                if (const auto r = ByteRange::parse(*range, size))
                    check(r->start >= 0 && r->start <= r->end && r->end < size && r->length() > 0,
                        "a range lies inside the file", input);
    }
    for (const qint64 size : { qint64(0), qint64(100), qint64(1) << 62 })
        if (const auto r = ByteRange::parse(input, size))
            check(r->start >= 0 && r->start <= r->end && r->end < size, "a raw range lies inside the file", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzOne(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}

#ifndef TAVLIMO_LIBFUZZER
int main(int argc, char** argv)
{
    std::vector<QByteArray> corpus = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:5151\r\n\r\n",
        "GET /files/dev/t1/a.bin?token=abc HTTP/1.1\r\nHost: a\r\nRange: bytes=0-99\r\n\r\n",
        "HEAD /js/connection.js HTTP/1.0\r\nRange: bytes=10-, 20-30\r\nConnection: close\r\n\r\n",
        "GET /ws?deviceInfo=%7B%7D HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: x\r\nOrigin: http://a\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\nRange: bytes=99999999999999999999-1\r\n\r\n",
        "bytes=-5",
        "bytes=5-",
        "bytes=9223372036854775807-9223372036854775807",
    };
    long rounds = 200000;
    for (int i = 1; i < argc; ++i) {
        char* endOfNumber = nullptr;
        const long value = std::strtol(argv[i], &endOfNumber, 10);
        if (endOfNumber && *endOfNumber == '\0') {
            rounds = value;
            continue;
        }
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (file.open(QIODevice::ReadOnly))
            corpus.push_back(file.readAll());
    }
    static const char interesting[] = "\r\n\0 :-=,/?%0123456789bytes";
    std::mt19937_64 random(0x7a71);
    for (const QByteArray& seed : corpus)
        fuzzOne(seed);
    for (long round = 0; round < rounds; ++round) {
        QByteArray input = corpus[random() % corpus.size()];
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = input.isEmpty() ? 0 : qsizetype(random() % quint64(input.size() + 1));
            switch (random() % 5) {
            case 0: // flip a byte
                if (!input.isEmpty())
                    input[qMin(at, input.size() - 1)] = char(random());
                break;
            case 1: // insert a byte that matters to the grammar
                input.insert(at, interesting[random() % (sizeof interesting - 1)]);
                break;
            case 2: // delete a span
                input.remove(at, qsizetype(random() % 8));
                break;
            case 3: // duplicate a span (repeated headers, long numbers)
                input.insert(at, input.mid(at, qsizetype(random() % 32)));
                break;
            default: // splice another seed in
                input.insert(at, corpus[random() % corpus.size()].left(qsizetype(random() % 64)));
                break;
            }
        }
        fuzzOne(input);
    }
    std::printf("fuzz_http_parsers: %ld rounds over %zu seeds, all properties held\n", rounds, corpus.size());
    return 0;
}
#endif
