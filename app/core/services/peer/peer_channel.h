#pragma once

#include "app/core/utils/one_shot.h"

#include <QString>

#include <QCoroTask>

namespace tavlimo {

// The caller's handle on one attested outbound link to another device of the account.
class PeerChannel {
public:
    virtual ~PeerChannel() = default;

    // Closes the link with WebSocket close code 1000 and `reason`; nothing once it is closed.
    virtual QCoro::Task<> close(QString reason) = 0;
    virtual bool isOpen() const = 0;
    // Completes once, when the link ends by `close` or by itself.
    virtual const OneShot<bool>& closed() const = 0;
};

} // namespace tavlimo
