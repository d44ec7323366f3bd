#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo {

// A refused argument: its name, why it was refused and the value as given.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString name, QString message, QString value);

    const QString& name() const { return name_; }
    const QString& message() const { return message_; }
    const QString& value() const { return value_; }

private:
    QString name_;
    QString message_;
    QString value_;
};

} // namespace tavlimo
