#pragma once

#include "runtime/engine.h"

// The library's one entry point. The host calls it once the UI runtime stands; it starts the
// start-up sequence, which runs on the event loop and shows the root view at its end.
extern "C" __attribute__((visibility("default"))) void tavlimoAppMain(tavlimo::runtime::Engine* runtime);
