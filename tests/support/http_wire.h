#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace tavlimo::test {

using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One request as a test server cut it from its connection, read leniently (the servers are
// fakes of other parties: what they read is what the client under test sent).
struct WireRequest {
    QByteArray method;
    QByteArray target; // path and query as on the request line
    HttpHeaderList headers; // names lower-cased, values trimmed
    QByteArray body;
};

// Cuts the first complete request (its head and a Content-Length body) off the front of
// `buffer`; nullopt while it has not all arrived.
std::optional<WireRequest> takeWireRequest(QByteArray& buffer);

// "HTTP/1.1 <status> <reason>", each header, and the empty line that ends the head.
QByteArray httpResponseHead(int status, const HttpHeaderList& headers);

} // namespace tavlimo::test
