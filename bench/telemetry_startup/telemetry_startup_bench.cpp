// Starts the real program again and again, alternately with no telemetry service configured and
// with one that takes the connection and never answers, and times each start from the process
// launch to the server's "listening" line. Prints the median of each side and their ratio: a
// telemetry that waited for its first heartbeat would show up here as ten seconds.
//
// usage: scripts/test-env build/bench/bench_telemetry_startup [rounds]   (default 7)
// It needs what the program's server needs: a LAN address (the test environment gives one).

#include "tests/support/app_run.h"
#include "tests/support/unanswering_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tavlimo;

namespace {

// Milliseconds to "listening", or nullopt when the program never got there.
std::optional<qint64> timeToListening(test::UnansweringService* service)
{
    QTemporaryDir home;
    if (service)
        service->configure(home.path());
    QElapsedTimer timer;
    timer.start();
    test::AppRun app(home.path());
    if (!app.listeningPort(60000)) {
        std::fprintf(stderr, "the program did not listen:\n%s\n", qPrintable(app.output()));
        return std::nullopt;
    }
    return timer.elapsed();
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    test::UnansweringService service;
    std::vector<qint64> unconfigured;
    std::vector<qint64> unanswering;
    // One warm-up start of each, so that the first measured start does not pay for cold caches.
    if (!timeToListening(nullptr) || !timeToListening(&service))
        return 1;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<qint64> plain = timeToListening(nullptr);
        const std::optional<qint64> silent = timeToListening(&service);
        if (!plain || !silent)
            return 1;
        unconfigured.push_back(*plain);
        unanswering.push_back(*silent);
        std::printf("round %d: unconfigured %lld ms, unanswering service %lld ms\n", round + 1,
                    static_cast<long long>(*plain), static_cast<long long>(*silent));
    }
    const double base = median(unconfigured);
    const double measured = median(unanswering);
    std::printf("median to \"listening\": unconfigured %.0f ms, unanswering service %.0f ms, ratio %.3f\n", base,
                measured, measured / base);
    std::printf("connections the unanswering service took: %d\n", service.connections());
    return 0;
}
