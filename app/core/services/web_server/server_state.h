#pragma once

#include <QMetaType>
#include <QString>

#include <stdexcept>
#include <string>

namespace tavlimo {

enum class ServerState { starting, running, stopping, stopped, error };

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
