/*
 * Builds the what() text of each clipboard failure, a fixed prefix plus the code where there is
 * one, while the members keep the QString for typed callers.
 */
#include "app/core/services/clipboard/clipboard_errors.h"

namespace tavlimo::clipboard {

MessageError::MessageError(const QString& message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
}

// Status 409 with code "conflict" reads "clipboard_api_409:conflict". The base class is
// initialised first, so the text is formatted before code is moved from.
ClipboardApiException::ClipboardApiException(int status, QString code)
    : std::runtime_error(QStringLiteral("clipboard_api_%1:%2").arg(status).arg(code).toStdString())
    , status_(status)
    , code_(std::move(code))
{
}

ClipboardLocalError::ClipboardLocalError(QString code)
    : std::runtime_error(QStringLiteral("clipboard_local:%1").arg(code).toStdString())
    , code_(std::move(code))
{
}

ClipboardIdentityUnavailable::ClipboardIdentityUnavailable()
    : std::runtime_error("clipboard_identity_unavailable")
{
}

ClipboardPlatformError::ClipboardPlatformError(QString code)
    : std::runtime_error(QStringLiteral("clipboard_platform:%1").arg(code).toStdString())
    , code_(std::move(code))
{
}

} // namespace tavlimo::clipboard
