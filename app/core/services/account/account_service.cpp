#include "app/core/services/account/account_service.h"

namespace tavlimo {

AccountService& AccountService::instance()
{
    static AccountService service;
    return service;
}

QCoro::Task<> AccountService::restore()
{
    co_return;
}

} // namespace tavlimo
