#pragma once

#include "app/core/services/web_server/http/http_request_head.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tavlimo {

struct HttpRequest {
    HttpRequestHead head;
    QHostAddress remoteAddress;
};

// What a route answers: a status, headers of its own (over the defaults) and either a small
// body in memory or a byte span of a file that the connection streams from disk.
struct HttpResponse {
    struct FileSpan {
        QString path;
        qint64 offset = 0;
        qint64 length = 0;
    };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::optional<FileSpan> file;
    // Called once the whole body has left (true) or the connection gave up on it (false).
    std::function<void(bool completed)> onFinished;

    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;
    qint64 bodyLength() const { return file ? file->length : body.size(); }

    static HttpResponse text(int status, const QString& text);
    static HttpResponse json(int status, const Json& body);
    static QByteArray reasonPhrase(int status);
};

} // namespace tavlimo
