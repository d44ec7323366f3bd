/*
 * Maps each tab to its fixed texts through two separate switches, because identifier and member
 * name differ for two tabs: "device_list" against "devices", and "file_manager" against
 * "fileManager".
 */
#include "app/core/models/navigation_tab.h"

namespace tavlimo {

QString identifier(NavigationTab tab)
{
    switch (tab) {
    case NavigationTab::devices:
        return QStringLiteral("device_list");
    case NavigationTab::connection:
        return QStringLiteral("connection");
    case NavigationTab::clipboard:
        return QStringLiteral("clipboard");
    case NavigationTab::fileManager:
        return QStringLiteral("file_manager");
    case NavigationTab::settings:
        return QStringLiteral("settings");
    }
    // A value outside the enumerators, such as a cast 5, ends here with a null text.
    return {};
}

QString memberName(NavigationTab tab)
{
    switch (tab) {
    case NavigationTab::devices:
        return QStringLiteral("devices");
    case NavigationTab::connection:
        return QStringLiteral("connection");
    case NavigationTab::clipboard:
        return QStringLiteral("clipboard");
    case NavigationTab::fileManager:
        return QStringLiteral("fileManager");
    case NavigationTab::settings:
        return QStringLiteral("settings");
    }
    return {};
}

// For such a value only the prefix "NavigationTab." remains.
QString logText(NavigationTab tab) { return QStringLiteral("NavigationTab.") + memberName(tab); }

} // namespace tavlimo
