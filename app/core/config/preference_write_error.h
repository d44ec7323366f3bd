#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo {

// A setting could not be written to the preference store; setters pass it to their caller.
class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const QString& key)
        : std::runtime_error(QStringLiteral("could not store the preference \"%1\"").arg(key).toStdString())
    {
    }
};

} // namespace tavlimo
