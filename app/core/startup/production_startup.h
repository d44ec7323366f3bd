#pragma once

#include "app/core/startup/my_app_state.h"
#include "app/core/startup/startup_sequence.h"
#include "runtime/engine.h"

namespace tavlimo {

// The real services behind start-up and the root view.
class ProductionStartup {
public:
    static StartupSteps steps(runtime::Engine* runtime);
    static RootViewServices rootViewServices();
};

} // namespace tavlimo
