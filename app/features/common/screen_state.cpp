/*
 * Stores the services and message table a view hands over, owning neither, and signals only when a
 * pointer really changes. Resetting the table to null brings English back.
 */
#include "app/features/common/screen_state.h"

#include "app/l10n/app_localizations.h"

namespace tavlimo {

void ScreenState::setServices(ScreenServices* services)
{
    if (services_ == services)
        return;
    services_ = services;
    emit servicesChanged();
}

void ScreenState::setTexts(const AppLocalizations* texts)
{
    if (texts_ == texts)
        return;
    texts_ = texts;
    emit textsChanged();
}

const AppLocalizations& ScreenState::texts() const
{
    return texts_ ? *texts_ : AppLocalizations::lookup(u"en");
}

} // namespace tavlimo
