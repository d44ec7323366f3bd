/*
 * Wraps the start-up steps in a coroutine whose frame keeps the sequence alive across its run, and
 * hands it over to run detached with a static logger.
 */
#include "app/app_main.h"

#include "app/core/startup/production_startup.h"
#include "app/core/utils/async.h"

namespace {

QCoro::Task<> runStartup(tavlimo::runtime::Engine* runtime)
{
    tavlimo::StartupSequence sequence(tavlimo::ProductionStartup::steps(runtime));
    co_await sequence.run();
}

} // namespace

void tavlimoAppMain(tavlimo::runtime::Engine* runtime)
{
    static const tavlimo::Logger logger(QStringLiteral("Startup"));
    tavlimo::startDetached(runStartup(runtime), logger, QStringLiteral("Start-up failed: "));
}
