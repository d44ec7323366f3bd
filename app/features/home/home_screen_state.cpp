#include "app/features/home/home_screen_state.h"

namespace tavlimo {

void HomeScreenState::setMounted(bool mounted)
{
    if (mounted_ == mounted)
        return;
    mounted_ = mounted;
    emit mountedChanged();
}

void HomeScreenState::navigateToTab(NavigationTab tab)
{
    if (!mounted_ || tab == currentTab_)
        return;
    currentTab_ = tab;
    emit currentTabChanged();
}

void HomeScreenState::navigateToTabAt(int index)
{
    if (index >= 0 && index < int(kNavigationTabs.size()))
        navigateToTab(kNavigationTabs[index]);
}

} // namespace tavlimo
