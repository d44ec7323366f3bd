/*
 * Plays the telemetry endpoints on top of LocalHttpsServer, whose handler forwards requests to
 * replyTo(). That method looks in overrides_ first and falls back to fixed replies, with 404 for
 * an unknown path. Waiting and filtering work on the server's list of recorded requests.
 */
#include "tests/support/local_telemetry_service.h"

#include "tests/support/wait_until.h"

namespace tavlimo::test {

LocalTelemetryService::LocalTelemetryService()
    : server_(authority_, [this](const RecordedRequest& request) { return replyTo(request); })
{
}

void LocalTelemetryService::answer(const char* path, std::optional<LocalHttpsServer::Reply> reply)
{
    overrides_[QString::fromLatin1(path)] = std::move(reply);
}

// New requests get the defaults again, but a connection that a nullopt reply has stalled stays
// silent.
void LocalTelemetryService::acceptAll() { overrides_.clear(); }

std::optional<LocalHttpsServer::Reply> LocalTelemetryService::replyTo(const RecordedRequest& request) const
{
    // An entry holding nullopt differs from no entry: the first stalls the request, the second
    // leads to the defaults below.
    const auto it = overrides_.find(request.path);
    if (it != overrides_.end())
        return it->second;
    if (request.path == QLatin1String(heartbeat))
        return LocalHttpsServer::Reply{200, R"({"success":true})"};
    if (request.path == QLatin1String(pageView))
        return LocalHttpsServer::Reply{200, {}};
    if (request.path == QLatin1String(track) || request.path == QLatin1String(error))
        return LocalHttpsServer::Reply{200, R"({"code":0})"};
    return LocalHttpsServer::Reply{404, {}};
}

std::vector<RecordedRequest> LocalTelemetryService::requestsTo(const char* path) const
{
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : server_.requests())
        if (request.path == QLatin1String(path))
            matching.push_back(request);
    return matching;
}

bool LocalTelemetryService::waitForRequests(const char* path, size_t count, int timeoutMs) const
{
    // Requests recorded before the call count too: with one already there, a count of 2 waits for
    // one more.
    return waitUntil([&] { return requestsTo(path).size() >= count; }, timeoutMs);
}

} // namespace tavlimo::test
