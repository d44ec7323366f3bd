#pragma once

#include "tests/support/local_https_server.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tavlimo::test {

// The telemetry service as the application speaks to it, on 127.0.0.1 over HTTPS signed by a
// test authority: "/api/v1/track" and "/api/v1/error" answer {"code": 0},
// "/api/v1/heartbeat" {"success": true} and "/api/v1/pageview" an empty 200, until a test
// makes an endpoint answer otherwise or stall.
class LocalTelemetryService {
public:
    static constexpr const char* track = "/api/v1/track";
    static constexpr const char* heartbeat = "/api/v1/heartbeat";
    static constexpr const char* error = "/api/v1/error";
    static constexpr const char* pageView = "/api/v1/pageview";
    // A key of the configured form.
    static QString appKey() { return QStringLiteral("0123456789abcdef0123456789abcdef"); }

    LocalTelemetryService();

    const TestCertificateAuthority& authority() const { return authority_; }
    QString origin() const { return server_.origin(); }
    LocalHttpsServer& server() { return server_; }

    // What `path` answers from now on: a status and body, or nothing at all (nullopt).
    void answer(const char* path, std::optional<LocalHttpsServer::Reply> reply);
    void acceptAll();

    std::vector<RecordedRequest> requestsTo(const char* path) const;
    // Runs the event loop until `path` has seen `count` requests; false after `timeoutMs`.
    bool waitForRequests(const char* path, size_t count, int timeoutMs = 10000) const;

private:
    std::optional<LocalHttpsServer::Reply> replyTo(const RecordedRequest& request) const;

    TestCertificateAuthority authority_;
    std::map<QString, std::optional<LocalHttpsServer::Reply>> overrides_;
    LocalHttpsServer server_;
};

} // namespace tavlimo::test
