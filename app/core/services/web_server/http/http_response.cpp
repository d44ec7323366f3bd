/*
 * Builds answers for routes, either from text or from JSON, and looks up or replaces their headers
 * without regard to the case of the name.
 */
#include "app/core/services/web_server/http/http_response.h"

namespace tavlimo {

// Replaces the value of the first match in place, keeping the spelling of the name already there,
// and appends otherwise. Setting a header twice therefore does not send it twice.
void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({ name, value });
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return std::nullopt;
}

// Sets no Content-Type, unlike json(), so a caller that needs a certain one has to add it.
HttpResponse HttpResponse::text(int status, const QString& text)
{
    HttpResponse response;
    response.status = status;
    response.body = text.toUtf8();
    return response;
}

HttpResponse HttpResponse::json(int status, const Json& body)
{
    HttpResponse response;
    response.status = status;
    response.body = json::dumpUtf8(body);
    response.setHeader("Content-Type", "application/json");
    return response;
}

// Gives a status outside this list the phrase "Unknown"; a route that starts using a new status
// needs a case here.
QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace tavlimo
