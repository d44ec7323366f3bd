/*
 * Makes fixed account keys, event drafts and sealed image events for clipboard tests. A draft
 * starts with an empty attachment list; sealing an image cuts it into chunks, encrypts each one,
 * writes their total size and hash into the draft, and then seals a manifest describing them as
 * the event's content. Sealing draws a random attachment id and key, so two runs over the same
 * image differ.
 */
#include "tests/support/clipboard_fixtures.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

namespace tavlimo::test {

using namespace clipboard;
using protocol::decimalText;

ClipboardAccountKeys testAccountKeys(const QString& accountId, const QString& userKeyId, char seed, const QString& origin)
{
    ClipboardAccountContext context {accountId, QStringLiteral("tavlimo"), QStringLiteral("https://accounts.example"),
                                     origin, userKeyId};
    // Both secrets are 32 equal bytes, the second 100 above the first: seed 1 gives bytes of 1 and
    // of 101. Seeds exactly 100 apart would therefore share a secret.
    return ClipboardAccountKeys(std::move(context), SecretBytes::copyOf(QByteArray(32, seed)),
                                SecretBytes::copyOf(QByteArray(32, static_cast<char>(seed + 100))));
}

Json clipboardEventDraft(const QString& accountId, const QString& origin, const QString& deviceId,
                         const TestContentKey& key, const QString& kind, qint64 originSeq, qint64 createdAt)
{
    // Counters and times go in as decimal text, not as JSON numbers. The event id joins device and
    // sequence, so dev_laptop with sequence 3 gives evt-dev_laptop-3, and a device must not reuse
    // a sequence. A createdAt of 1740000000 expires at 1740086400.
    return Json {
        {"domain", labels::kClipboardEvent},
        {"protocol_version", "2"},
        {"crypto_suite", "XCHACHA20-POLY1305-IETF+ED25519"},
        {"account_id", accountId.toStdString()},
        {"origin", origin.toStdString()},
        {"event_id", QStringLiteral("evt-%1-%2").arg(deviceId).arg(originSeq).toStdString()},
        {"device_id", deviceId.toStdString()},
        {"origin_seq", decimalText(originSeq)},
        {"generation_id", decimalText(key.generation)},
        {"key_epoch", decimalText(key.epoch)},
        {"key_id", key.keyId.toStdString()},
        {"kind", kind.toStdString()},
        {"content_type", kind.toStdString()},
        {"delivery_intent", "live"},
        {"parent_event_id", ""},
        {"created_at", decimalText(createdAt)},
        {"expires_at", decimalText(createdAt + 86'400)},
        {"attachments", Json::array()},
    };
}

SealedTestImage sealTestImage(const ClipboardCryptoService& crypto, Json draft, const QByteArray& image,
                              const TestContentKey& key, const SigningKeyPair& signer)
{
    const ClipboardAttachmentCrypto attachments(crypto);
    const QString attachmentId = crypto.randomId();
    const QByteArray attachmentKey = crypto.random(32);
    // Rounds up, so a partly filled last chunk counts: one byte over a full chunk gives 2, exactly
    // one full chunk gives 1, and an empty image gives 0 and skips the loop.
    const qint64 count = (image.size() + ClipboardAttachmentCrypto::kChunkLength - 1) / ClipboardAttachmentCrypto::kChunkLength;
    SealedTestImage sealed;
    Json chunkList = Json::array();
    QByteArray allCiphertext;
    for (qint64 index = 0; index < count; ++index) {
        const QByteArray slice = image.mid(index * ClipboardAttachmentCrypto::kChunkLength, ClipboardAttachmentCrypto::kChunkLength);
        // The associated data is made while the draft's attachment list is still as the caller
        // passed it; the list is filled in only after the loop.
        const Json ad = ClipboardAttachmentCrypto::chunkAd(draft, attachmentId, count, index, slice.size(), image.size());
        const Json chunk = attachments.encryptAttachmentChunk(ad, attachmentKey, slice);
        const QByteArray ciphertext = protocol::unb64(protocol::str(chunk.at("ciphertext")));
        sealed.chunks.append(ciphertext);
        allCiphertext.append(ciphertext);
        // The manifest keeps just the associated data and nonce of a chunk; its ciphertext travels
        // separately in sealed.chunks, in the same order.
        chunkList.push_back(Json {{"ad", chunk.at("ad")}, {"nonce", chunk.at("nonce")}});
    }
    const std::string ciphertextHash = crypto.hash(allCiphertext).toStdString();
    // This has to be set before sealEvent is handed the draft, or the event would go out without
    // its attachment. The draft is a copy, so the caller's stays unchanged.
    draft["attachments"] = Json::array({Json {
        {"attachment_id", attachmentId.toStdString()},
        {"ciphertext_bytes", decimalText(allCiphertext.size())},
        {"ciphertext_sha256", ciphertextHash},
        {"chunk_count", decimalText(count)},
    }});
    sealed.manifest = Json {
        {"domain", labels::kClipboardManifest},
        {"attachment_id", attachmentId.toStdString()},
        {"key", protocol::b64(attachmentKey).toStdString()},
        {"chunk_count", decimalText(count)},
        {"total_plaintext_bytes", decimalText(image.size())},
        {"total_ciphertext_bytes", decimalText(allCiphertext.size())},
        {"plaintext_sha256", crypto.hash(image).toStdString()},
        {"ciphertext_sha256", ciphertextHash},
        {"chunks", chunkList},
    };
    // The manifest holds the attachment key, so it goes in as the content to be sealed under the
    // content key and not into the public draft.
    sealed.event = ClipboardEventCrypto(crypto).sealEvent(key.key, draft, protocol::jcsBytes(sealed.manifest), signer);
    return sealed;
}

} // namespace tavlimo::test
