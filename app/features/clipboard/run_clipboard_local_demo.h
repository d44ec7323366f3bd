#pragma once

#include <QCoroTask>

namespace tavlimo {

// The clipboard feature's start-up hook; true would end start-up at once.
QCoro::Task<bool> runClipboardLocalDemo();

} // namespace tavlimo
