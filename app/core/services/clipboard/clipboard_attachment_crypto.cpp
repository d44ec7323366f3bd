/*
 * Seals the chunks of an image and opens them again under one attachment key, with associated data
 * that ties each chunk to its event, position and length. The sender builds that data with
 * chunkAd() and seals each chunk with encryptAttachmentChunk(). On the receiving side
 * validateManifest() checks the manifest against the event payload, sealedChunkLengths() gives the
 * download sizes, and openAttachment() decrypts in manifest order and compares totals and digests.
 * openAttachment() does not repeat the payload binding, so validation has to come first.
 * Violations are raised through check() and the protocol helpers.
 */
#include "app/core/services/clipboard/clipboard_attachment_crypto.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>
#include <QSet>

namespace tavlimo::clipboard {

namespace {

using namespace protocol;

constexpr char kManifestFields[] = "domain,attachment_id,key,chunk_count,total_plaintext_bytes,total_ciphertext_bytes,"
                                   "plaintext_sha256,ciphertext_sha256,chunks";
constexpr char kChunkAdFields[] = "domain,account_id,origin,event_id,device_id,attachment_id,chunk_index,chunk_count,"
                                  "plaintext_length,total_plaintext_bytes,is_last";

// A chunk's plaintext length: any decimal from 0 (an empty chunk is refused by the digests).
qint64 plaintextLengthOf(const Json& ad)
{
    // Nineteen characters is the length of the largest qint64, 9223372036854775807, so longer
    // strings are refused before they are parsed.
    const Json& length = member(ad, "plaintext_length");
    check(length.is_string() && length.get_ref<const std::string&>().size() <= 19, "decimal length");
    return decimal(length);
}

} // namespace

ClipboardAttachmentCrypto::ClipboardAttachmentCrypto(const ClipboardCryptoService& crypto)
    : crypto_(crypto)
{
}

// Sealing and validation both use this one builder, so the two sides cannot drift apart. Numbers
// go in as decimal strings, while is_last is a boolean: with three chunks, index 2 gives 2 + 1 ==
// 3 and is true, and indexes 0 and 1 give false.
Json ClipboardAttachmentCrypto::chunkAd(const Json& payload, const QString& attachmentId, qint64 chunkCount,
                                        qint64 chunkIndex, qint64 plaintextLength, qint64 totalPlaintextBytes)
{
    Json ad = {{"domain", labels::kClipboardChunk}};
    for (const char* name : {"account_id", "origin", "event_id", "device_id"})
        ad[name] = member(payload, name);
    ad["attachment_id"] = attachmentId.toStdString();
    ad["chunk_index"] = decimalText(chunkIndex);
    ad["chunk_count"] = decimalText(chunkCount);
    ad["plaintext_length"] = decimalText(plaintextLength);
    ad["total_plaintext_bytes"] = decimalText(totalPlaintextBytes);
    ad["is_last"] = chunkIndex + 1 == chunkCount;
    return ad;
}

Json ClipboardAttachmentCrypto::encryptAttachmentChunk(const Json& ad, QByteArrayView attachmentKey,
                                                       QByteArrayView chunk) const
{
    check(equalsText(member(ad, "domain"), labels::kClipboardChunk), "chunk domain");
    // The length is part of the authenticated data, so a mismatch is caught here rather than by
    // the receiver, whose openAttachment() compares the same field with the decrypted size.
    check(dec(member(ad, "plaintext_length")) == chunk.size(), "chunk length");
    // All chunks of an image share one key, so each needs a fresh nonce.
    const QByteArray nonce = crypto_.random(ClipboardCryptoService::kNonceLength);
    const QByteArray ciphertext = crypto_.encrypt(chunk, attachmentKey, nonce, ad);
    return Json {{"ad", clone(ad)}, {"nonce", b64(nonce).toStdString()}, {"ciphertext", b64(ciphertext).toStdString()}};
}

void ClipboardAttachmentCrypto::validateManifest(const Json& manifest, const Json& payload) const
{
    fields(manifest, kManifestFields);
    check(equalsText(manifest.at("domain"), labels::kClipboardManifest), "manifest domain");
    identifier(manifest.at("attachment_id"));
    bin(manifest.at("key"), ClipboardCryptoService::kKeyLength);
    const qint64 chunkCount = dec(manifest.at("chunk_count"), true);
    const qint64 totalPlaintext = dec(manifest.at("total_plaintext_bytes"), true);
    dec(manifest.at("total_ciphertext_bytes"), true);
    bin(manifest.at("plaintext_sha256"), 32);
    bin(manifest.at("ciphertext_sha256"), 32);

    const Json& attachments = member(payload, "attachments");
    check(attachments.is_array() && attachments.size() == 1, "attachment count");
    const Json& descriptor = object(attachments.front());
    // The relay-facing descriptor in the payload and the sealed manifest must describe the same
    // blob. The compared values are JSON, so equal numbers written as different types would not
    // match.
    check(manifest.at("attachment_id") == member(descriptor, "attachment_id")
              && manifest.at("chunk_count") == member(descriptor, "chunk_count")
              && manifest.at("total_ciphertext_bytes") == member(descriptor, "ciphertext_bytes")
              && manifest.at("ciphertext_sha256") == member(descriptor, "ciphertext_sha256"),
          "manifest/attachment binding");

    const Json& chunks = manifest.at("chunks");
    check(chunks.is_array() && static_cast<qint64>(chunks.size()) == chunkCount, "manifest chunks");
    // An image of the full 20,971,520 bytes cut at kChunkLength fills five chunks with 20,971,440
    // bytes and leaves 80 for a sixth, which is why six is the limit.
    check(chunkCount <= kMaxChunks && totalPlaintext <= kMaxImageBytes, "image limit");

    const QString attachmentId = str(manifest.at("attachment_id"));
    QSet<QString> nonces;
    for (qint64 index = 0; index < chunkCount; ++index) {
        const Json& chunk = object(chunks.at(static_cast<std::size_t>(index)));
        fields(chunk, "ad,nonce");
        bin(chunk.at("nonce"), ClipboardCryptoService::kNonceLength);
        const QString nonce = str(chunk.at("nonce"));
        // Two chunks under one key and one nonce would break the guarantees of the cipher, so a
        // repeat refuses the whole manifest.
        check(!nonces.contains(nonce), "reused chunk nonce");
        nonces.insert(nonce);
        const Json& ad = object(chunk.at("ad"));
        fields(ad, kChunkAdFields);
        const qint64 length = plaintextLengthOf(ad);
        // The associated data is rebuilt from the payload and the loop index, with just the length
        // taken from the chunk itself. Comparing the canonical bytes then refuses a chunk that was
        // moved, belongs to another event or names other totals.
        check(jcsBytes(ad) == jcsBytes(chunkAd(payload, attachmentId, chunkCount, index, length, totalPlaintext)),
              "chunk AD binding");
    }
}

// For a total of 5,000,000 bytes in chunks of 4,194,288 and 805,712, the sum matches and each
// result is larger by the 16-byte tag: 4,194,304 and 805,728.
QList<qint64> ClipboardAttachmentCrypto::sealedChunkLengths(const Json& manifest)
{
    const Json& chunks = member(manifest, "chunks");
    check(chunks.is_array(), "manifest chunks");
    const qint64 total = dec(member(manifest, "total_plaintext_bytes"));
    QList<qint64> lengths;
    qint64 sum = 0;
    for (const Json& chunk : chunks) {
        const qint64 length = plaintextLengthOf(member(object(chunk), "ad"));
        // Compared one by one first, so that the sum cannot overflow.
        check(length <= total - sum, "attachment completeness/digest");
        sum += length;
        lengths.append(length + ClipboardCryptoService::kTagLength);
    }
    // The loop refuses lengths that exceed the total; this refuses those that fall short of it.
    check(sum == total, "attachment completeness/digest");
    return lengths;
}

QByteArray ClipboardAttachmentCrypto::openAttachment(const QList<QByteArray>& encryptedChunks,
                                                     const Json& manifest) const
{
    const Json& chunks = member(manifest, "chunks");
    check(chunks.is_array() && static_cast<qsizetype>(chunks.size()) == encryptedChunks.size(), "missing chunks");
    QByteArray key = bin(member(manifest, "key"), ClipboardCryptoService::kKeyLength);
    const auto wipeKey = qScopeGuard([&] { wipeBytes(key); });

    // Sized once from the input, so that growing never leaves a freed copy of the image behind.
    qsizetype bound = 0;
    for (const QByteArray& chunk : encryptedChunks)
        bound += chunk.size();
    QByteArray image;
    image.reserve(bound);
    QByteArray ciphertext;
    ciphertext.reserve(bound);
    // Armed before the first chunk is opened, so a failure at a later chunk also wipes what the
    // earlier ones contributed.
    auto wipeImage = qScopeGuard([&] { wipeBytes(image); });

    for (qsizetype index = 0; index < encryptedChunks.size(); ++index) {
        const Json& chunk = object(chunks.at(static_cast<std::size_t>(index)));
        const Json& ad = member(chunk, "ad");
        // The associated data comes from the manifest, not from the download, so a blob sealed for
        // another position or event fails to decrypt.
        QByteArray plaintext = crypto_.decrypt(encryptedChunks[index], key, unb64(str(member(chunk, "nonce"))), ad);
        const auto wipePlaintext = qScopeGuard([&] { wipeBytes(plaintext); });
        check(plaintextLengthOf(ad) == plaintext.size(), "chunk length");
        image.append(plaintext);
        ciphertext.append(encryptedChunks[index]);
    }

    // Each chunk has been authenticated by now; the totals and digests cover the image as a whole,
    // both as plaintext and as stored ciphertext.
    const bool complete = image.size() == dec(member(manifest, "total_plaintext_bytes"))
        && ciphertext.size() == dec(member(manifest, "total_ciphertext_bytes"))
        && member(manifest, "plaintext_sha256") == Json(crypto_.hash(image).toStdString())
        && member(manifest, "ciphertext_sha256") == Json(crypto_.hash(ciphertext).toStdString());
    check(complete, "attachment completeness/digest");
    // From here on the caller owns the bytes and has to wipe them.
    wipeImage.dismiss();
    return image;
}

} // namespace tavlimo::clipboard
