#pragma once

#include "app/l10n/app_localizations.h"

#include <QStringView>

namespace tavlimo {

// What the root view asks of the catalogue when its locale changes: whether the locale's
// language is one of the eight, and its table. Loading never waits, so the first frame after a
// change already shows the new texts.
class AppLocalizationsDelegate {
public:
    bool isSupported(QStringView locale) const;
    // The table of a supported locale; throws UnsupportedLocaleError for any other one.
    const AppLocalizations& load(QStringView locale) const;
    // Tables are constant: an unchanged locale never needs loading again.
    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

} // namespace tavlimo
