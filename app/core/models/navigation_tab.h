#pragma once

#include <QString>

#include <array>

namespace tavlimo {

// The five tabs of the home shell; the underlying value is the tab's position.
enum class NavigationTab { devices = 0, connection = 1, clipboard = 2, fileManager = 3, settings = 4 };

inline constexpr std::array<NavigationTab, 5> kNavigationTabs { NavigationTab::devices, NavigationTab::connection,
    NavigationTab::clipboard, NavigationTab::fileManager, NavigationTab::settings };

inline int position(NavigationTab tab) { return static_cast<int>(tab); }

// The fixed identifier text ("device_list", "connection", "clipboard", "file_manager", "settings").
QString identifier(NavigationTab tab);

// The member name ("fileManager").
QString memberName(NavigationTab tab);

// The log form ("NavigationTab.fileManager").
QString logText(NavigationTab tab);

} // namespace tavlimo
