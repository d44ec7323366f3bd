/*
 * Runs the open action for "open", and for "toggle" while sync is off; anything else is ignored.
 */
#include "app/features/clipboard/clipboard_app_host.h"

namespace tavlimo {

void ClipboardAppHost::handleTrayAction(const QString& action, bool syncEnabled)
{
    const bool opens = action == QLatin1String("open") || (action == QLatin1String("toggle") && !syncEnabled);
    if (opens && openAction_)
        openAction_();
}

} // namespace tavlimo
