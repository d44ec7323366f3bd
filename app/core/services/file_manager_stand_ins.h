#pragma once

// TEMPORARY stand-ins until the path manager and the transfer path sanitiser are on main:
// the same behaviour under a name of this folder; the file manager switches to
// PathManager::instance() and TransferPathSanitizer::isWithin when they land.

#include "app/core/services/file_manager_service.h"

namespace tavlimo::file_manager_stand_in {

// <app data>/send_files, <app data>/receive_files, created when missing.
QCoro::Task<FileManagerService::Folders> resolveFolders();
// True when `candidate` is `root` or lies beneath it, judged after resolving links.
bool isWithin(const QString& root, const QString& candidate);

} // namespace tavlimo::file_manager_stand_in
