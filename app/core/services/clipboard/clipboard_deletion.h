#pragma once

#include "app/core/utils/json.h"

#include <QString>

namespace tavlimo::clipboard {

// The form of a signed deletion command that removes events on every device of the account:
// returns its payload, or raises the first ProtocolError. The signature is the registry's to
// verify, with the sender's key from the device list.
Json validateDeletion(const Json& signedDeletion, const QString& accountId, const QString& origin);

} // namespace tavlimo::clipboard
