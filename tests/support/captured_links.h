#pragma once

#include "app/core/platform/link_launcher.h"
#include "app/core/utils/url_opener.h"

#include <memory>

namespace tavlimo::test {

// While it lives, the links the program opens are recorded here instead of reaching the
// desktop; `->launches` lists them, `->opens = false` makes every one fail.
class CapturedLinks {
public:
    CapturedLinks() { UrlOpener::setLauncher(launcher_); }
    ~CapturedLinks() { UrlOpener::setLauncher(std::make_shared<DesktopLinkLauncher>()); }
    CapturedLinks(const CapturedLinks&) = delete;
    CapturedLinks& operator=(const CapturedLinks&) = delete;

    MemoryLinkLauncher* operator->() const { return launcher_.get(); }

private:
    std::shared_ptr<MemoryLinkLauncher> launcher_ = std::make_shared<MemoryLinkLauncher>();
};

} // namespace tavlimo::test
