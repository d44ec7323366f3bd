/*
 * Turns clipboard copies and deletions into signed messages and keeps each one in the store until
 * the relay has taken it. Capture writes a draft; a flush seals each draft under the current
 * content key, saves the result as a wire copy, posts it, and removes both on acknowledgement.
 * Deletions follow a queue of their own, which a flush empties before it touches drafts. Since
 * progress lives in the store and not in memory, a flush that throws halfway is continued by the
 * next one.
 */
#include "app/core/services/clipboard/clipboard_outbox.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_account_sync.h"
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_attachment_crypto.h"
#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_relay_api.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

// Written at capture and not removed when the draft is acknowledged, so deleteEventsLocked() can
// still recognise an event of this device after it was sent.
const QString kOwnedPrefix = QStringLiteral("owned/");
// The sealed event under its event id. It goes away on acknowledgement, on a stale key answer, on
// deletion, or when its draft no longer exists.
const QString kWirePrefix = QStringLiteral("wire/");
// Keyed by the random control id of the command, not by the id of the event it deletes.
const QString kDeletionOutboxPrefix = QStringLiteral("deletion-outbox/");

// Only these two codes make post() seal again. With other relay errors the exception leaves the
// flush, and draft and wire copy stay stored for the next one.
bool isStaleKeyAnswer(const ClipboardApiException& error)
{
    return error.code() == u"key_epoch_stale" || error.code() == u"rotation_required";
}

std::string text(const QString& value) { return value.toStdString(); }

} // namespace

ClipboardOutbox::ClipboardOutbox(ClipboardRelayApi& relay, ClipboardAccountSync& accounts,
                                 ClipboardDeviceRegistry& registry, ClipboardStore& store,
                                 const ClipboardAccountCrypto& accountCrypto, const ClipboardCryptoService& crypto,
                                 const ClipboardIdentity& identity, const Clock& clock)
    : relay_(relay)
    , accounts_(accounts)
    , registry_(registry)
    , store_(store)
    , accountCrypto_(accountCrypto)
    , crypto_(crypto)
    , identity_(identity)
    , clock_(clock)
{
}

// Whole seconds, rounded down: 1,999 ms gives 1.
qint64 ClipboardOutbox::seconds() const { return clock_.nowMs() / 1000; }

// --- Capture ---------------------------------------------------------------------------------

QCoro::Task<QString> ClipboardOutbox::captureLocked(QByteArray bytes, QString contentType, QString intent,
                                                    QString parentEventId)
{
    check(contentType == u"text" || contentType == u"image", "v2 content type");
    check(intent == u"live" || intent == u"history_only", "delivery intent");
    const bool isText = contentType == u"text";
    // The limits are checked before anything is sealed or stored, so refused content leaves no
    // draft behind.
    check(bytes.size() <= (isText ? kMaxClipboardTextBytes : kMaxClipboardImageBytes), "content limit");
    if (isText) {
        // The padded private body must fit as well, which a text near the limit does not.
        QString decoded = decodeUtf8(bytes);
        QByteArray body = ClipboardEventCrypto::textBody(decoded);
        // The size is kept so that both plaintext copies can be wiped before the check, which may
        // leave the function early.
        const qsizetype bodySize = body.size();
        wipeText(decoded);
        wipeBytes(body);
        check(bodySize <= ClipboardEventCrypto::kMaxPrivateBody, "content limit");
    }
    const QString eventId = crypto_.randomId();
    std::optional<ClipboardSealedImage> image;
    if (!isText) {
        // Sealing is awaited, so it has to finish before the transaction, whose callback is an
        // ordinary lambda and cannot suspend. The event id is drawn earlier because sealing takes
        // it.
        ClipboardSealedImage sealed = co_await store_.sealImage(eventId, bytes);
        image = std::move(sealed);
    }
    // Marker, draft and image belong together: a draft without its owned/ entry could be sent but
    // would then be refused by deleteEventsLocked().
    store_.transaction([&] {
        // The sequence number is fixed at capture and kept in the draft, so sealing again later
        // reuses it instead of drawing another.
        const std::string sequence = decimalText(store_.nextSequence(QStringLiteral("origin")));
        store_.writeState(kOwnedPrefix + eventId, Json {{"origin_seq", sequence}});
        Json draft {{"content", text(b64(bytes))},
                    {"content_type", text(contentType)},
                    {"intent", text(intent)},
                    {"parent", text(parentEventId)},
                    {"created_at", decimalText(seconds())},
                    {"origin_seq", sequence}};
        // The draft holds the content in base64, so it is wiped on every way out, also when
        // storing it throws.
        const auto wipe = qScopeGuard([&] { wipeStrings(draft); });
        store_.captureDraft(clock_.now().addSecs(kDraftLifetimeSeconds), eventId, draft);
        if (image)
            store_.putImage(*image);
    });
    co_return eventId;
}

// --- Flush -----------------------------------------------------------------------------------

QCoro::Task<> ClipboardOutbox::flushLocked()
{
    // Runs before the draft ids are read, so that wire copies of drafts dropped here count as
    // orphans in the sweep below.
    store_.cleanupExpired(clock_.now());
    const QStringList drafts = store_.draftIds();
    // Cutting the prefix leaves the event id: "wire/abc" becomes "abc". One flush looks at no more
    // than kSweepLimit keys.
    for (const QString& key : store_.stateIds(kWirePrefix, kSweepLimit))
        if (!drafts.contains(key.mid(kWirePrefix.size())))
            store_.removeState(key);
    // A limit of 1 is enough, as only the question whether a deletion is waiting matters.
    if (drafts.isEmpty() && store_.stateIds(kDeletionOutboxPrefix, 1).isEmpty())
        co_return;
    // Deletions go first: an event must not reappear after the user deleted it.
    co_await flushDeletions();
    // An exception from post() ends the loop, so one failing draft holds back those after it until
    // the next flush.
    for (const QString& eventId : store_.draftIds()) {
        if (store_.isDeleted(eventId))
            continue;
        co_await post(eventId);
    }
}

// Sends a saved wire copy if there is one, otherwise seals the draft first. With kMaxReseals at 2
// an event is posted at most three times here: the first attempt and two resealed ones; a third
// stale answer is thrown.
QCoro::Task<> ClipboardOutbox::post(QString eventId)
{
    std::optional<Json> wire = store_.readState(kWirePrefix + eventId);
    int reseals = 0;
    while (true) {
        if (!wire) {
            // Keys are refreshed only when something has to be sealed. A saved wire copy is tried
            // as it is, and a stale answer then brings the refresh.
            if (!registry_.current() || registry_.rotationRequired())
                co_await accounts_.refreshKeysLocked();
            Json prepared = co_await prepare(eventId);
            wire = std::move(prepared);
        }
        Json reply;
        // Carries the stale answer out of the handler, because C++ does not allow co_await inside
        // a catch block.
        bool stale = false;
        try {
            reply = co_await relay_.json(QStringLiteral("POST"), QStringLiteral("events"), *wire);
        } catch (const ClipboardApiException& error) {
            // Another device rotated the key meanwhile: seal again under the new one, twice at most.
            if (!isStaleKeyAnswer(error) || reseals >= kMaxReseals)
                throw;
            stale = true;
        }
        if (stale) {
            // Removed before the refresh is awaited: if that fails, the next flush seals anew
            // instead of posting the outdated copy again.
            store_.removeState(kWirePrefix + eventId);
            co_await accounts_.refreshKeysLocked();
            // An empty wire sends the next round through prepare(), which for an image also means
            // a new upload.
            wire.reset();
            ++reseals;
            continue;
        }
        // Both the literal true and this event's own id are required. Anything else keeps draft
        // and wire copy, and the next flush posts the same event again.
        check(reply.value("durable_ack", Json()) == true && equalsText(reply.value("event_id", Json()), text(eventId)),
              "durable event ack");
        // Done as one step: a draft that outlived its wire copy would be sealed and posted once
        // more.
        store_.transaction([&] {
            store_.acknowledgeDraft(eventId);
            store_.removeState(kWirePrefix + eventId);
        });
        co_return;
    }
}

// Needs a current content key, which it dereferences unchecked; prepare() makes sure of it
// beforehand.
Json ClipboardOutbox::eventFields(const QString& eventId, const Json& draft) const
{
    const ClipboardContentKey& key = *registry_.current();
    // Times come from the draft, not from the clock, so resealing does not extend an event's life:
    // created at 1,000, it expires at 87,400 however often it is sealed.
    const qint64 createdAt = dec(member(draft, "created_at"));
    const Json& type = member(draft, "content_type");
    return Json {{"domain", labels::kClipboardEvent},
                 {"protocol_version", "2"},
                 {"crypto_suite", "XCHACHA20-POLY1305-IETF+ED25519"},
                 {"account_id", text(accountCrypto_.context().accountId)},
                 {"origin", text(accountCrypto_.context().origin)},
                 {"event_id", text(eventId)},
                 {"device_id", text(identity_.deviceId())},
                 {"origin_seq", member(draft, "origin_seq")},
                 {"generation_id", decimalText(key.generation)},
                 {"key_epoch", decimalText(key.epoch)},
                 {"key_id", text(key.keyId)},
                 {"kind", type},
                 {"content_type", type},
                 {"delivery_intent", member(draft, "intent")},
                 {"parent_event_id", member(draft, "parent")},
                 {"created_at", decimalText(createdAt)},
                 {"expires_at", decimalText(createdAt + kDraftLifetimeSeconds)},
                 {"attachments", Json::array()}};
}

// Builds the private body from the draft, seals it with the event fields and saves the result
// before returning it. For an image this includes the whole upload.
QCoro::Task<Json> ClipboardOutbox::prepare(QString eventId)
{
    std::optional<Json> stored = store_.draft(eventId);
    check(stored && !store_.isDeleted(eventId), "draft missing");
    Json draft = member(*stored, "payload");
    QByteArray content;
    QByteArray body;
    Json manifest;
    // Runs on return and on exceptions alike. The manifest is included because it contains the
    // attachment key.
    const auto wipe = qScopeGuard([&] {
        wipeStrings(*stored);
        wipeStrings(draft);
        wipeStrings(manifest);
        wipeBytes(content);
        wipeBytes(body);
    });
    // The bound is exclusive and equals the event's expires_at: a draft created at 1,000 is still
    // sealed at 87,399 but refused at 87,400.
    check(seconds() < dec(member(draft, "created_at")) + kDraftLifetimeSeconds, "draft expired");
    check(registry_.current() && !registry_.rotationRequired(), "content key unavailable");
    // Fields and key are both taken from the registry with no suspension in between, so the
    // key_epoch and key_id in the event describe the very key that seals it.
    Json fields = eventFields(eventId, draft);
    // A copy of its own: the upload below waits, and the key must not be taken from under it.
    const SecretBytes contentKey = registry_.current()->key.clone();
    content = unb64(str(member(draft, "content")));
    if (equalsText(draft.at("content_type"), "image")) {
        // The upload works on a copy of the fields whose attachment list is still empty; the
        // reference is added only afterwards. The manifest, not the picture, becomes the private
        // body.
        std::pair<Json, Json> uploaded = co_await uploadImage(content, fields);
        fields["attachments"] = Json::array({std::move(uploaded.first)});
        manifest = std::move(uploaded.second);
        body = jcsBytes(manifest);
    } else {
        QString decoded = decodeUtf8(content);
        body = ClipboardEventCrypto::textBody(decoded);
        wipeText(decoded);
    }
    // Needed here although capture checked text already: a manifest gains an entry with every
    // chunk, and its size is known only now.
    check(body.size() <= ClipboardEventCrypto::kMaxPrivateBody, "content limit");
    Json sealed = ClipboardEventCrypto(crypto_).sealEvent(contentKey.view(), fields, body, identity_.signingKeyPair());
    // Once this is stored, a repeated post of an image event does not upload the image again.
    store_.writeState(kWirePrefix + eventId, sealed);
    co_return sealed;
}

// Encrypts every chunk before the first request, because the upload is announced with its total
// size and hash. Nothing is stored along the way, so after a failure the next attempt starts over
// with a new attachment id and key.
QCoro::Task<std::pair<Json, Json>> ClipboardOutbox::uploadImage(QByteArray bytes, Json fields)
{
    check(!bytes.isEmpty(), "empty image");
    const QString attachmentId = crypto_.randomId();
    QByteArray attachmentKey = crypto_.random(32);
    const auto wipeKey = qScopeGuard([&] { wipeBytes(attachmentKey); });
    const ClipboardAttachmentCrypto attachments(crypto_);
    const qint64 total = bytes.size();
    // Rounds up: an image of exactly kChunkLength bytes gives one chunk, one byte more gives two.
    // The check for an empty image keeps the count at 1 or above.
    const qint64 count = (total + ClipboardAttachmentCrypto::kChunkLength - 1) / ClipboardAttachmentCrypto::kChunkLength;
    QList<QByteArray> ciphertexts;
    QByteArray allCiphertext;
    Json chunks = Json::array();
    for (qint64 index = 0; index < count; ++index) {
        // The last slice takes what is left, so with kChunkLength + 1 bytes the second slice is a
        // single byte.
        const QByteArrayView slice = QByteArrayView(bytes).sliced(
            index * ClipboardAttachmentCrypto::kChunkLength,
            std::min<qint64>(ClipboardAttachmentCrypto::kChunkLength, total - index * ClipboardAttachmentCrypto::kChunkLength));
        const Json ad = ClipboardAttachmentCrypto::chunkAd(fields, attachmentId, count, index, slice.size(), total);
        const Json chunk = attachments.encryptAttachmentChunk(ad, attachmentKey, slice);
        const QByteArray ciphertext = unb64(str(chunk.at("ciphertext")));
        ciphertexts.append(ciphertext);
        allCiphertext.append(ciphertext);
        // The ciphertext travels on its own in the PUT requests; the manifest needs just what
        // belongs to each chunk besides it, in index order.
        chunks.push_back(Json {{"ad", chunk.at("ad")}, {"nonce", chunk.at("nonce")}});
    }
    const std::string ciphertextHash = text(crypto_.hash(allCiphertext));
    const Json reference {{"attachment_id", text(attachmentId)},
                          {"ciphertext_bytes", decimalText(allCiphertext.size())},
                          {"ciphertext_sha256", ciphertextHash},
                          {"chunk_count", decimalText(count)}};
    // A copy, so that generation and epoch do not end up in the reference the event carries.
    Json request = reference;
    request["generation_id"] = fields.at("generation_id");
    request["key_epoch"] = fields.at("key_epoch");
    const Json created = co_await relay_.json(QStringLiteral("POST"), QStringLiteral("uploads"), request);
    const Json& uploadId = member(created, "upload_id");
    // The relay chose this id and it becomes part of the request paths below, so it is checked
    // first.
    str(uploadId);
    identifier(uploadId);
    const QString upload = str(uploadId);
    for (int index = 0; index < ciphertexts.size(); ++index)
        co_await relay_.raw(QStringLiteral("PUT"), QStringLiteral("uploads/%1/chunks/%2").arg(upload).arg(index),
                            ciphertexts[index]);
    // Sent only after the last chunk went through, since a failing PUT throws out of the loop.
    co_await relay_.raw(QStringLiteral("POST"), QStringLiteral("uploads/%1/complete").arg(upload));
    Json manifest {{"domain", labels::kClipboardManifest},
                   {"attachment_id", text(attachmentId)},
                   {"key", text(b64(attachmentKey))},
                   {"chunk_count", decimalText(count)},
                   {"total_plaintext_bytes", decimalText(total)},
                   {"total_ciphertext_bytes", decimalText(allCiphertext.size())},
                   {"plaintext_sha256", text(crypto_.hash(bytes))},
                   {"ciphertext_sha256", ciphertextHash},
                   {"chunks", std::move(chunks)}};
    co_return std::pair<Json, Json>(reference, std::move(manifest));
}

// --- Deletions -------------------------------------------------------------------------------

QCoro::Task<> ClipboardOutbox::deleteEventsLocked(QStringList eventIds)
{
    QStringList sorted = eventIds;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal ids side by side: b, a, b becomes a, b, b, and the list is refused.
    const bool unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    check(!sorted.isEmpty() && sorted.size() <= kMaxDeletionTargets && unique, "deletion target limit");
    // The whole list is checked before anything is written, so a single foreign id rejects the
    // request with no command queued.
    for (const QString& eventId : sorted)
        check(store_.readState(kOwnedPrefix + eventId).has_value(), "source deletion requires own event");
    store_.transaction([&] {
        // One command per event: each is delivered, and fails, on its own.
        for (const QString& eventId : sorted) {
            const QString controlId = crypto_.randomId();
            const Json command {{"domain", labels::kClipboardDeletion},
                                {"account_id", text(accountCrypto_.context().accountId)},
                                {"origin", text(accountCrypto_.context().origin)},
                                {"control_id", text(controlId)},
                                {"control_seq", decimalText(store_.nextSequence(QStringLiteral("control")))},
                                {"device_id", text(identity_.deviceId())},
                                {"event_ids", Json::array({text(eventId)})}};
            // Stored already signed, so a later flush can deliver it unchanged.
            store_.writeState(kDeletionOutboxPrefix + controlId, crypto_.sign(command, identity_.signingKeyPair()));
            store_.removeState(kWirePrefix + eventId);
        }
        // Both cursor arguments are the value just read: the ids are recorded without moving the
        // inbox position.
        const qint64 cursor = store_.cursor();
        store_.commitInboxPage(QSet<QString>(sorted.begin(), sorted.end()), cursor, cursor);
    });
    // Null until setApplyCoordinator() was called. It is told before the network is awaited, so a
    // slow or failing relay does not delay it.
    if (applyCoordinator_)
        applyCoordinator_->invalidate();
    // If this throws, the commands are already committed and the next flush delivers them.
    co_await flushDeletions();
}

QCoro::Task<> ClipboardOutbox::flushDeletions()
{
    struct Queued {
        qint64 sequence;
        QString key;
        Json command;
    };
    std::vector<Queued> queued;
    for (const QString& key : store_.stateIds(kDeletionOutboxPrefix, kSweepLimit)) {
        std::optional<Json> command = store_.readState(key);
        // Braced initialisers are evaluated left to right, so the sequence is read before the
        // command is moved away.
        if (command)
            queued.push_back({dec(member(member(*command, "payload"), "control_seq")), key, std::move(*command)});
    }
    // The keys end in random ids and give no order, so the signed sequence decides. It is compared
    // as a number, since as text "10" would come before "9".
    std::sort(queued.begin(), queued.end(), [](const Queued& a, const Queued& b) { return a.sequence < b.sequence; });
    for (const Queued& deletion : queued) {
        // Any other relay error stops here: this command and the later ones stay queued, and
        // flushLocked() posts no event.
        try {
            co_await relay_.json(QStringLiteral("POST"), QStringLiteral("deletions"), deletion.command);
        } catch (const ClipboardApiException& error) {
            // The event is gone at the relay already: nothing is left to delete.
            if (error.code() != u"event_expired" && error.code() != u"not_found")
                throw;
        }
        // Reached after a delivery and after the two tolerated codes, so a command for a vanished
        // event cannot block the queue.
        store_.removeState(deletion.key);
    }
}

} // namespace tavlimo::clipboard
