#pragma once

#include "app/core/services/account/account_models.h"

#include <QString>

namespace tavlimo {

class AppLocalizations;

// What every account page shares: the e-mail format test, the text for a failed account
// operation and the six-digit code field's rule.
namespace AccountUi {

inline constexpr int codeLength = 6;
inline constexpr int minPasswordLength = 8;
inline constexpr int maxPasswordLength = 128;

// The trimmed text is "local@domain.tld": no blanks, exactly one "@", a dot after it.
bool isValidEmail(const QString& text);
QString errorMessage(const AppLocalizations& texts, AuthErrorType error);
// What a code field keeps of typed or pasted text: its digits, at most six of them.
QString codeDigits(const QString& typed);
// 8 to 128 UTF-16 code units, untrimmed; anything more the service judges.
bool isAcceptedPasswordLength(const QString& password);

} // namespace AccountUi

} // namespace tavlimo
