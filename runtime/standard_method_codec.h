#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace tavlimo::runtime {

struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to one method call: a value, an error (code, message, details) or the reply that
// the other side does not implement the method (also what an unanswered channel gives).
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString errorCode;
    QVariant errorMessage; // a string or null
    QVariant errorDetails;

    static MethodResult success(QVariant value = {}) { return {Kind::Success, std::move(value), {}, {}, {}}; }
    static MethodResult error(QString code, QVariant message = {}, QVariant details = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented() { return {}; }

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    // One line for logs: the error code and message, or the not-implemented note.
    QString describe() const;
};

// Method calls are the method name followed by the argument; replies are an envelope: 0 and the
// value, or 1 with code, message and details. An empty reply means "not implemented".
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);
    static QByteArray encodeSuccessEnvelope(const QVariant& value);
    static QByteArray encodeErrorEnvelope(const QString& code, const QVariant& message, const QVariant& details);
    static QByteArray encodeResult(const MethodResult& result);
    // A reply that cannot be read decodes to an error with code "MALFORMED_REPLY".
    static MethodResult decodeEnvelope(const QByteArray& bytes);
};

} // namespace tavlimo::runtime
