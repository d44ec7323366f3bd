#pragma once

#include <QStringView>

namespace tavlimo::l10n {

// The one plural decision of the catalogue: the "one" form for a count of 1 and for every count
// that the CLDR rules of the language put in the category "one" (0 as well in French and
// Portuguese); any other category ("many" included) takes the "other" form.
class PluralRule {
public:
    static bool selectsOne(QStringView language, int count);
};

} // namespace tavlimo::l10n
