/*
 * Stateless helpers for the account forms: local checks of e-mail, code and password input, and
 * the choice of a localized message for a failed operation.
 */
#include "app/features/account/account_ui.h"

#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace tavlimo::AccountUi {

bool isValidEmail(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString errorMessage(const AppLocalizations& texts, AuthErrorType error)
{
    switch (error) {
    case AuthErrorType::invalidCredentials:
        return texts.accountErrorInvalidCredentials();
    case AuthErrorType::invalidCode:
        return texts.accountErrorCodeInvalid();
    case AuthErrorType::emailTaken:
        return texts.accountErrorEmailTaken();
    case AuthErrorType::emailNotFound:
        return texts.accountErrorEmailNotFound();
    case AuthErrorType::rateLimited:
        return texts.accountErrorTooManyAttempts();
    case AuthErrorType::mfaRequired:
        return texts.accountErrorMfaUnsupported();
    case AuthErrorType::passwordPolicy:
        return texts.accountErrorPasswordLength();
    case AuthErrorType::serviceNotConfigured:
        return texts.accountErrorServiceNotConfigured();
    // An error kind without a case of its own is reported as a network problem.
    default:
        return texts.accountErrorNetwork();
    }
}

QString codeDigits(const QString& typed)
{
    QString digits;
    for (const QChar character : typed) {
        if (digits.size() == codeLength)
            break;
        // Only ASCII digits count; QChar::isDigit() would also let through digits of other
        // scripts. "12 34-567" becomes "123456".
        if (character >= QLatin1Char('0') && character <= QLatin1Char('9'))
            digits.append(character);
    }
    return digits;
}

bool isAcceptedPasswordLength(const QString& password)
{
    return password.size() >= minPasswordLength && password.size() <= maxPasswordLength;
}

} // namespace tavlimo::AccountUi
