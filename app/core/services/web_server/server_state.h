#pragma once

#include <QMetaType>
#include <QString>

#include <stdexcept>
#include <string>

namespace tavlimo {

// `waitingForNetwork`: a start found no local address; the server starts by itself once one
// exists. It is not a failure the user has to act on.
enum class ServerState { starting, running, stopping, stopped, error, waitingForNetwork };

QString toString(ServerState state);

// A failure of the server start that the connection screen shows: its text is "Exception: "
// followed by the message.
class ServerStartError : public std::runtime_error {
public:
    explicit ServerStartError(const QString& message)
        : std::runtime_error(("Exception: " + message).toStdString())
    {
    }
};

} // namespace tavlimo

Q_DECLARE_METATYPE(tavlimo::ServerState)
