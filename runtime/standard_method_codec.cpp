/*
 * Turns method calls and their results into byte arrays and back, with StandardMessageCodec
 * writing and reading the single values. Encoders append value after value to one buffer; decoders
 * pass one position through successive reads, so values have to be read in the order they were
 * written. A decoded buffer counts only when the last read ends exactly at its end. No state is
 * kept between calls.
 */
#include "runtime/standard_method_codec.h"

#include "runtime/standard_message_codec.h"

namespace tavlimo::runtime {

QString MethodResult::describe() const
{
    switch (kind) {
    case Kind::Success:
        return QStringLiteral("success");
    case Kind::NotImplemented:
        return QStringLiteral("MissingPluginException(No implementation found for method)");
    case Kind::Error:
        break;
    }
    // The details are left out of the text. Code "E" without a message gives "PlatformException(E,
    // null)".
    QString text = QStringLiteral("PlatformException(%1").arg(errorCode);
    text += QStringLiteral(", ") + (errorMessage.isValid() ? errorMessage.toString() : QStringLiteral("null"));
    return text + QLatin1Char(')');
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    QByteArray out;
    StandardMessageCodec::writeValue(out, call.method);
    // Arguments that cannot be encoded go out as null. The buffer is cleared and the name written
    // again, so that nothing from the failed write stands before that null.
    if (!StandardMessageCodec::writeValue(out, call.arguments)) {
        out.clear();
        StandardMessageCodec::writeValue(out, call.method);
        StandardMessageCodec::writeValue(out, QVariant());
    }
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes)
{
    qsizetype position = 0;
    auto method = StandardMessageCodec::readValue(bytes, position);
    if (!method || method->typeId() != QMetaType::QString)
        return std::nullopt;
    auto arguments = StandardMessageCodec::readValue(bytes, position);
    // Bytes left over after the argument make the whole call unreadable.
    if (!arguments || position != bytes.size())
        return std::nullopt;
    return MethodCall{method->toString(), *arguments};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant& value)
{
    QByteArray out(1, '\0');
    // On failure the started buffer is dropped and a new error envelope takes its place, so the
    // caller sees an error code and not a success with a broken value.
    if (!StandardMessageCodec::writeValue(out, value))
        return encodeErrorEnvelope(QStringLiteral("UNENCODABLE_RESULT"), QVariant(), QVariant());
    return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code, const QVariant& message,
                                                    const QVariant& details)
{
    QByteArray out(1, '\1');
    StandardMessageCodec::writeValue(out, code);
    if (!StandardMessageCodec::writeValue(out, message))
        StandardMessageCodec::writeValue(out, QVariant());
    if (!StandardMessageCodec::writeValue(out, details))
        StandardMessageCodec::writeValue(out, QVariant());
    return out;
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result)
{
    switch (result.kind) {
    case MethodResult::Kind::Success:
        return encodeSuccessEnvelope(result.value);
    case MethodResult::Kind::Error:
        return encodeErrorEnvelope(result.errorCode, result.errorMessage, result.errorDetails);
    case MethodResult::Kind::NotImplemented:
        break;
    }
    // Both envelopes start with a tag byte, so an empty array cannot be confused with a success
    // that carries no value.
    return {};
}

MethodResult StandardMethodCodec::decodeEnvelope(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return MethodResult::notImplemented();
    const auto malformed = MethodResult::error(QStringLiteral("MALFORMED_REPLY"), QStringLiteral("unreadable reply"));
    // Reading starts behind the tag byte at index 0.
    qsizetype position = 1;
    if (bytes[0] == '\0') {
        auto value = StandardMessageCodec::readValue(bytes, position);
        if (!value || position != bytes.size())
            return malformed;
        return MethodResult::success(*value);
    }
    if (bytes[0] != '\1')
        return malformed;
    auto code = StandardMessageCodec::readValue(bytes, position);
    if (!code || code->typeId() != QMetaType::QString)
        return malformed;
    auto message = StandardMessageCodec::readValue(bytes, position);
    // Without a message the details stay empty too, so the one check below covers both reads.
    auto details = message ? StandardMessageCodec::readValue(bytes, position) : std::nullopt;
    if (!details || position != bytes.size())
        return malformed;
    return MethodResult::error(code->toString(), *message, *details);
}

} // namespace tavlimo::runtime
