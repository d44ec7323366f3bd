/*
 * Logs a server failure under its first line and keeps the full text, the newest replacing the one
 * before; also turns a ServerState into its text form.
 */
#include "app/core/services/web_server/server_error_handler.h"

#include "app/core/services/web_server/server_state.h"

namespace tavlimo {

void ServerErrorHandler::handleError(const QString& message)
{
    logger_.severe(headline(message), message);
    lastErrorMessage_ = message;
}

QString ServerErrorHandler::headline(const QString& message)
{
    // Without a line break the whole message is the headline.
    return message.section(QLatin1Char('\n'), 0, 0);
}

QString toString(ServerState state)
{
    switch (state) {
    case ServerState::starting:
        return QStringLiteral("ServerState.starting");
    case ServerState::running:
        return QStringLiteral("ServerState.running");
    case ServerState::stopping:
        return QStringLiteral("ServerState.stopping");
    case ServerState::stopped:
        return QStringLiteral("ServerState.stopped");
    case ServerState::error:
        return QStringLiteral("ServerState.error");
    case ServerState::waitingForNetwork:
        return QStringLiteral("ServerState.waitingForNetwork");
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return {};
}

} // namespace tavlimo
