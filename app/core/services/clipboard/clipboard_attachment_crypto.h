#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tavlimo::clipboard {

class ClipboardCryptoService;

// An image travels beside its event: cut into chunks, each sealed under a random attachment key
// with associated data that names its event, position and length, and stored by the relay as a
// blob. The manifest, sealed inside the event, carries the key and binds every chunk, so chunks
// cannot be reordered, swapped between images or cut short.
class ClipboardAttachmentCrypto {
public:
    static constexpr qsizetype kChunkLength = 4'194'288; // plaintext; 4 MiB once sealed
    static constexpr qint64 kMaxChunks = 6;
    static constexpr qint64 kMaxImageBytes = 20'971'520;

    explicit ClipboardAttachmentCrypto(const ClipboardCryptoService& crypto);

    static Json chunkAd(const Json& payload, const QString& attachmentId, qint64 chunkCount, qint64 chunkIndex,
                        qint64 plaintextLength, qint64 totalPlaintextBytes);
    // {"ad", "nonce", "ciphertext"}; the decoded ciphertext is what is uploaded for the chunk.
    Json encryptAttachmentChunk(const Json& ad, QByteArrayView attachmentKey, QByteArrayView chunk) const;
    // Raises on the first violation; `payload` is the validated event payload.
    void validateManifest(const Json& manifest, const Json& payload) const;
    // What each chunk's download may hold, in chunk order: its plaintext length and the tag.
    // Raises "attachment completeness/digest" when the chunks' lengths do not add up to the
    // image's, so that nothing is fetched for an image that could never open.
    static QList<qint64> sealedChunkLengths(const Json& manifest);
    // The image (the caller's to wipe). A failure leaves no decrypted byte behind.
    QByteArray openAttachment(const QList<QByteArray>& encryptedChunks, const Json& manifest) const;

private:
    const ClipboardCryptoService& crypto_;
};

} // namespace tavlimo::clipboard
