#include "app/core/services/account/account_peer_service.h"

namespace tavlimo {

AccountPeerService& AccountPeerService::instance()
{
    static AccountPeerService service;
    return service;
}

void AccountPeerService::initialize()
{
    initialized_ = true;
}

} // namespace tavlimo
