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
    // The reply's bytes as they are, for the chunks of image uploads.
    QCoro::Task<QByteArray> raw(QString method, QString path, QByteArray body = {});
    // One chunk of an image blob, which may be no longer than `maxBytes`: the relay cannot make
    // a download hold more than the manifest lets the chunk be.
    QCoro::Task<QByteArray> chunk(QString path, qint64 maxBytes);

    HttpClipboardTransport& transport() const { return transport_; }

private:
    HttpClipboardTransport& transport_;
};

} // namespace tavlimo::clipboard
