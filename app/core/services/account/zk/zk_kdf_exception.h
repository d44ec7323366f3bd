#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo {

// A refusal of the zero-knowledge key derivation: malformed or out-of-bounds parameters, a
// bad salt, key or protected user key. The code is a short snake_case reason ("bad_envelope" …).
class ZkKdfException : public std::runtime_error {
public:
    explicit ZkKdfException(QString code)
        : std::runtime_error(("ZkKdfException(" + code + ")").toStdString())
        , code_(std::move(code))
    {
    }

    const QString& code() const { return code_; }

private:
    QString code_;
};

} // namespace tavlimo
