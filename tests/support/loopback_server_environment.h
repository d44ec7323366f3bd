#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/services/web_server/server_environment.h"

#include <QString>

#include <memory>

namespace tavlimo::test {

// The first port of `count` consecutive ports that are free on 127.0.0.1 right now.
int findFreePortBlock(int count);

// A LAN server environment for tests: bound to 127.0.0.1, ports from `portBase` (ten of them),
// the saved port in `preferences`, and its temporary and send folders under `root`
// ("tmp" and "send_files/<transfer>").
ServerEnvironment loopbackServerEnvironment(
    const QString& root, int portBase, std::shared_ptr<PreferenceStore> preferences);

} // namespace tavlimo::test
