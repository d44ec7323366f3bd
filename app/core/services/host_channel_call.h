#pragma once

#include "runtime/binary_messenger.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

namespace tavlimo {

// A channel call to the host whose answer is read as a bool. An answer of nothing (null) is
// false; an error reply, a method the host does not implement, or no host at all is a failure
// with a text for the log.
struct HostBoolAnswer {
    bool value = false;
    bool failed = false;
    QString error;
};

class HostChannelCall {
public:
    static QCoro::Task<HostBoolAnswer> askBool(runtime::BinaryMessenger* messenger, QString channel, QString method,
                                               QVariant arguments = {});
};

} // namespace tavlimo
