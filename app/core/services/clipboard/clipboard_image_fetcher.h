#pragma once

#include "app/core/utils/json.h"
#include "app/core/utils/shared_task.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <map>

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class ClipboardRelayApi;
class ClipboardStore;

// The image of a received event: from the store's cache, or downloaded from the relay chunk by
// chunk, checked against the event's manifest and cached. Concurrent requests for one event share
// one download. Not under the sync service's lock: a preview must not wait for a pull.
class ClipboardImageFetcher {
public:
    ClipboardImageFetcher(ClipboardRelayApi& relay, ClipboardStore& store, const ClipboardCryptoService& crypto);

    // The image's PNG bytes, the caller's to wipe. `record` is a received record ({event, content}).
    QCoro::Task<QByteArray> imageContent(Json record);

private:
    QCoro::Task<> download(Json record, Json payload, QString eventId);

    ClipboardRelayApi& relay_;
    ClipboardStore& store_;
    const ClipboardCryptoService& crypto_;
    std::map<QString, SharedTask<void>> downloads_;
};

} // namespace tavlimo::clipboard
