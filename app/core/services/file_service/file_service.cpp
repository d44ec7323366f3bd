#include "app/core/services/file_service/file_service.h"

namespace tavlimo {

FileService& FileService::instance()
{
    static FileService service;
    return service;
}

} // namespace tavlimo
