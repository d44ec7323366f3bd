#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace tavlimo::clipboard {

class HttpClipboardTransport;

// The relay's clipboard API as the sync engine calls it: paths below "/v2/clipboard/", bodies
// as canonical JSON, replies read by the strict reader. Relay errors arrive as
// ClipboardApiException from the transport and pass through unchanged.
class ClipboardRelayApi {
public:
    static inline const QString kPrefix = QStringLiteral("/v2/clipboard/");

    explicit ClipboardRelayApi(HttpClipboardTransport& transport) : transport_(transport) {}

    // The reply, which must be a JSON object ("object required"). Candidate requests are those of
    // a device that is not enabled yet: the transport adds its public key.
    QCoro::Task<Json> json(QString method, QString path, Json body = nullptr, bool candidate = false);
    // The reply's bytes as they are, for chunks of image blobs.
    QCoro::Task<QByteArray> raw(QString method, QString path, QByteArray body = {});

    HttpClipboardTransport& transport() const { return transport_; }

private:
    HttpClipboardTransport& transport_;
};

} // namespace tavlimo::clipboard
