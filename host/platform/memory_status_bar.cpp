/*
 * Creates items that list themselves with the bar while they exist, and takes each off again when
 * it is destroyed.
 */
#include "host/platform/memory_status_bar.h"

#include <algorithm>

namespace tavlimo::host {

std::unique_ptr<StatusBarItem> MemoryStatusBar::createItem()
{
    if (!available)
        return nullptr;
    ++created_;
    return std::make_unique<Item>(*this);
}

MemoryStatusBar::Item::~Item()
{
    bar_.live_.erase(std::remove(bar_.live_.begin(), bar_.live_.end(), this), bar_.live_.end());
}

} // namespace tavlimo::host
