/*
 * Pins the five navigation tabs: the tab at index i of kNavigationTabs must report position i and
 * the i-th identifier string, and logText must give the enumerator's name behind "NavigationTab.".
 */
#include "app/core/models/navigation_tab.h"

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(NavigationTab, PositionsIdentifiersAndLogText)
{
    const char* identifiers[] = { "device_list", "connection", "clipboard", "file_manager", "settings" };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(position(kNavigationTabs[i]), i);
        EXPECT_EQ(identifier(kNavigationTabs[i]), QString::fromLatin1(identifiers[i]));
    }
    EXPECT_EQ(logText(NavigationTab::fileManager), QStringLiteral("NavigationTab.fileManager"));
    EXPECT_EQ(logText(NavigationTab::devices), QStringLiteral("NavigationTab.devices"));
}
