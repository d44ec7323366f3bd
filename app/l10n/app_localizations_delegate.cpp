/*
 * Answers the root view's locale questions by forwarding to SupportedLocales and to the strict
 * lookup, with no English fallback.
 */
#include "app/l10n/app_localizations_delegate.h"

#include "app/l10n/supported_locales.h"

namespace tavlimo {

bool AppLocalizationsDelegate::isSupported(QStringView locale) const
{
    return SupportedLocales::isSupported(locale);
}

const AppLocalizations& AppLocalizationsDelegate::load(QStringView locale) const
{
    return lookupAppLocalizations(locale);
}

} // namespace tavlimo
