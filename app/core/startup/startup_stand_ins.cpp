/*
 * Holds one shared object whose registration drops its callback, so nothing registered is called.
 */
#include "app/core/startup/startup_stand_ins.h"

namespace tavlimo::standin {

WebServerService& WebServerService::instance()
{
    static WebServerService service;
    return service;
}
void WebServerService::addBackgroundTransferCallback(std::function<void(bool)>) {}

} // namespace tavlimo::standin
