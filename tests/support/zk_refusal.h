#pragma once

#include "app/core/services/account/zk/zk_kdf_exception.h"

#include <QString>

#include <functional>

namespace tavlimo::test {

// The code of the ZkKdfException that `call` raises, or "accepted" when it raises none.
inline QString zkRefusalOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ZkKdfException& refusal) {
        return refusal.code();
    }
    return QStringLiteral("accepted");
}

} // namespace tavlimo::test
