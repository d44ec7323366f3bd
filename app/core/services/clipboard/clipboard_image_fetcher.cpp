/*
 * Serves the image of a received event from the store or, on a miss, by downloading it from the
 * relay. A download hands no bytes to those waiting for it: it seals the image into the store, and
 * each waiting request then loads it from there. The running downloads, keyed by event id, are the
 * state that requests share.
 */
#include "app/core/services/clipboard/clipboard_image_fetcher.h"

#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_relay_api.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/secret_bytes.h"

#include <QList>
#include <QScopeGuard>

#include <optional>

namespace tavlimo::clipboard {

using namespace protocol;

ClipboardImageFetcher::ClipboardImageFetcher(ClipboardRelayApi& relay, ClipboardStore& store,
                                             const ClipboardCryptoService& crypto)
    : relay_(relay)
    , store_(store)
    , crypto_(crypto)
{
}

QCoro::Task<QByteArray> ClipboardImageFetcher::imageContent(Json record)
{
    const Json payload = member(member(record, "event"), "payload");
    check(equalsText(member(payload, "content_type"), "image"), "image content type");
    const QString eventId = str(member(payload, "event_id"));
    std::optional<QByteArray> image = co_await store_.loadImage(eventId);
    if (!image) {
        auto running = downloads_.find(eventId);
        if (running == downloads_.end())
            running = downloads_.emplace(eventId, SharedTask<void>(download(record, payload, eventId))).first;
        // Our own handle: whoever finishes first removes the entry.
        const SharedTask<void> shared = running->second;
        try {
            co_await shared;
        } catch (...) {
            // Without this, a later request for the same event would wait on the failed download
            // instead of starting a new one.
            downloads_.erase(eventId);
            throw;
        }
        downloads_.erase(eventId);
        // The shared task carries no value, so the result comes back through the store. If nothing
        // is there, the check below fails the request.
        std::optional<QByteArray> cached = co_await store_.loadImage(eventId);
        image = std::move(cached);
    }
    check(image.has_value(), "record unavailable");
    try {
        validateClipboardContent(QStringLiteral("image"), *image);
    } catch (...) {
        // On this path the caller never receives the bytes and so cannot wipe them.
        wipeBytes(*image);
        throw;
    }
    co_return std::move(*image);
}

QCoro::Task<> ClipboardImageFetcher::download(Json record, Json payload, QString eventId)
{
    // Received image records keep the event's private body, the manifest, as their content.
    QByteArray body = unb64(str(member(record, "content")));
    Json manifest = parseBytes(body);
    QByteArray image;
    // Declared after the three buffers, so it runs while they still exist, on a normal end and on
    // a throw alike.
    const auto wipe = qScopeGuard([&] {
        wipeBytes(body);
        wipeStrings(manifest);
        wipeBytes(image);
    });
    const ClipboardAttachmentCrypto attachments(crypto_);
    // Must come before the manifest is used: its attachment id goes into the relay path and its
    // lengths decide how many chunks are requested.
    attachments.validateManifest(manifest, payload);
    const QString attachmentId = str(manifest.at("attachment_id"));
    const QList<qint64> lengths = ClipboardAttachmentCrypto::sealedChunkLengths(manifest);
    QList<QByteArray> chunks;
    for (qsizetype index = 0; index < lengths.size(); ++index) {
        QByteArray chunk =
            co_await relay_.chunk(QStringLiteral("blobs/%1/chunks/%2").arg(attachmentId).arg(index), lengths[index]);
        chunks.append(std::move(chunk));
    }
    image = attachments.openAttachment(chunks, manifest);
    // Checked before sealing, so an image that breaks the content rules is not cached.
    validateClipboardContent(QStringLiteral("image"), image);
    ClipboardSealedImage sealed = co_await store_.sealImage(eventId, image);
    store_.putImage(sealed);
}

} // namespace tavlimo::clipboard
