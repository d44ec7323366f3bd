#pragma once

#include "app/l10n/app_localizations.h"

namespace tavlimo {

// The message table a screen state was given, or English before the view hands one over.
inline const AppLocalizations& textsOrEnglish(const AppLocalizations* texts)
{
    return texts ? *texts : AppLocalizations::lookup(QStringLiteral("en"));
}

} // namespace tavlimo
