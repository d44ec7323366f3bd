/*
 * Answers false without awaiting anything, so start-up simply carries on.
 */
#include "app/features/clipboard/run_clipboard_local_demo.h"

namespace tavlimo {

QCoro::Task<bool> runClipboardLocalDemo()
{
    co_return false;
}

} // namespace tavlimo
