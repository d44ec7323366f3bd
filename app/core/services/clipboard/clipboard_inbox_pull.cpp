/*
 * Reads the relay's inbox from the stored cursor and turns each page into one store transaction.
 * Items are opened and checked into a Page, which holds records, state writes and tombstones in
 * memory; lookups ask that Page before the store, so a later item sees what an earlier one of the
 * same page brought. After the commit, new records go to the apply coordinator. A local or relay
 * API error ends the pull with the current page uncommitted, while another failure in an item
 * quarantines that item and the page goes on.
 */
#include "app/core/services/clipboard/clipboard_inbox_pull.h"

#include "app/core/services/clipboard/clipboard_account_sync.h"
#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_image_fetcher.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_relay_api.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

// The event id and then the control id follow, as in pending-delete/E1/C9. With the event id
// first, consumePendingDeletions() finds all deletions waiting for one event by prefix.
const QString kPendingDeletePrefix = QStringLiteral("pending-delete/");

std::string text(const QString& value) { return value.toStdString(); }

const Json& payloadOf(const Json& record) { return member(member(record, "event"), "payload"); }

// Takes the record by value so that it lives in the coroutine's own frame, whatever becomes of the
// caller's copy.
QCoro::Task<QByteArray> textContent(Json record) { co_return unb64(str(member(record, "content"))); }

} // namespace

ClipboardInboxPull::ClipboardInboxPull(ClipboardRelayApi& relay, ClipboardAccountSync& accounts,
                                       ClipboardDeviceRegistry& registry, ClipboardStore& store,
                                       ClipboardImageFetcher& images, const ClipboardCryptoService& crypto,
                                       const ClipboardIdentity& identity, const Clock& clock)
    : relay_(relay)
    , accounts_(accounts)
    , registry_(registry)
    , store_(store)
    , images_(images)
    , crypto_(crypto)
    , identity_(identity)
    , clock_(clock)
{
}

qint64 ClipboardInboxPull::seconds() const { return clock_.nowMs() / 1000; }

// The page's uncommitted writes win over the store. Two items of one page that reuse a sequence
// number therefore conflict just as they would on separate pages.
std::optional<Json> ClipboardInboxPull::stateOf(const QString& key, const Page& page) const
{
    const auto written = page.stateWrites.find(key);
    if (written != page.stateWrites.end())
        return written->second;
    return store_.readState(key);
}

// Looks among the page's new records first, so a deletion finds an event that arrived just before
// it on the same page.
std::optional<Json> ClipboardInboxPull::recordOf(const QString& eventId, const Page& page) const
{
    for (const auto& [id, record] : page.records)
        if (id == eventId)
            return record;
    return store_.inbox(eventId);
}

// --- Pages -----------------------------------------------------------------------------------

QCoro::Task<> ClipboardInboxPull::pullLocked(bool normalOnline, ClipboardEvidenceFunction evidence,
                                             std::vector<QCoro::Task<ClipboardApplyResult>>* applications)
{
    bool cursorReset = false;
    for (int pageNumber = 1;; ++pageNumber) {
        // Read afresh each round, since commit() or the reset below has moved it.
        const qint64 from = store_.cursor();
        Json reply;
        bool expired = false;
        try {
            reply = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("inbox?cursor=%1").arg(from));
        } catch (const ClipboardApiException& error) {
            // One reset per pull: a second expiry is thrown to the caller, so a relay that keeps
            // answering this way cannot hold the loop.
            if (error.code() != u"cursor_expired" || cursorReset)
                throw;
            expired = true;
        }
        if (expired) {
            // The relay dropped what this device had not read: start over, and count nothing
            // read now as a live copy.
            store_.resetExpiredCursor(from, clock_.now(), 0);
            // Stays false for the later pages of this pull too, so offer() marks no sender as
            // enabled.
            normalOnline = false;
            cursorReset = true;
            continue;
        }
        fields(reply, "items,next_cursor,has_more,generation_id,key_epoch,registry_version,security_cursor");
        // Whatever the reply shows to be outdated is refreshed before the items are opened,
        // because opening events and deletions relies on the registry.
        const ClipboardRefreshNeed stale = registry_.checkInbox(reply);
        if (stale.keys)
            co_await accounts_.refreshKeysLocked();
        if (stale.devices)
            co_await accounts_.refreshDevicesLocked();
        if (stale.security)
            co_await accounts_.refreshSecurityLocked(true);
        const qint64 to = dec(reply.at("next_cursor"));
        const Json& items = reply.at("items");
        check(items.is_array(), "inbox items");

        Page page;
        qint64 last = from;
        for (const Json& item : items) {
            object(item);
            const qint64 cursor = dec(member(item, "cursor"), true);
            // Cursors must rise strictly and stay within the page; gaps are allowed. From 10 to
            // 14, items at 11 and 14 pass, while 11 twice or a 15 fails. This stands outside the
            // try block, so a failure ends the pull instead of quarantining the item.
            check(cursor > last && cursor <= to, "cursor ordering");
            bool quarantine = false;
            try {
                co_await processItem(item, cursor, &page);
            } catch (const ClipboardLocalError&) {
                // Leaves the page uncommitted and the cursor where it was, so the next pull reads
                // this item again. The two specific handlers must stay ahead of the general one,
                // which would quarantine the item.
                throw;
            } catch (const ClipboardApiException&) {
                throw;
            } catch (const std::exception&) {
                // The fault is put down to the item. It is marked and the cursor still moves past
                // it, so one bad item does not block the inbox.
                quarantine = true;
            }
            if (quarantine)
                page.quarantined[cursor] = kQuarantineReason;
            last = cursor;
        }
        // The next cursor must be that of the last item, or the old one for an empty page. With
        // from 10 and items 11 and 14, only 14 passes; otherwise the commit could step over
        // entries that were never seen.
        check(to >= from && (items.empty() ? to == from : to == last), "cursor page boundary");

        commit(page, from, to);
        // Follows the commit, when the tombstones are stored, and precedes the offers, so this
        // page's candidates are considered after the invalidation.
        if (!page.tombstones.isEmpty() && applyCoordinator_)
            applyCoordinator_->invalidate();
        offer(page, normalOnline, evidence, *applications);
        store_.cleanupExpired(clock_.now());

        const bool more = reply.at("has_more") == true;
        if (items.empty() || to == from || !more)
            co_return;
        // Pages committed so far are kept, so the next pull carries on from the stored cursor.
        if (pageNumber >= kMaxPages)
            throw StateError(QStringLiteral("inbox page limit"));
    }
}

void ClipboardInboxPull::commit(const Page& page, qint64 from, qint64 to)
{
    // State, tombstones, records and cursor change together. A cursor advanced without its records
    // would lose them, and records without the replay state would lose the conflict checks.
    store_.transaction([&] {
        for (const auto& [key, value] : page.stateWrites)
            store_.writeState(key, value);
        // Must follow the writes: a pending deletion can be written and consumed on the same page,
        // and removing it first would leave it stored.
        for (const QString& key : page.consumed)
            store_.removeState(key);
        for (const QString& eventId : page.tombstones)
            store_.removeState(QStringLiteral("wire/") + eventId);
        store_.commitInboxPage(page.tombstones, from, to, page.quarantined, page.records);
    });
}

// --- Items -----------------------------------------------------------------------------------

QCoro::Task<> ClipboardInboxPull::processItem(Json item, qint64 cursor, Page* page)
{
    const Json status = item.value("status", Json());
    if (equalsText(status, "quarantined")) {
        page->quarantined[cursor] = kQuarantineReason;
        co_return;
    }
    // An item with another status, or with none, is passed over without a trace; the cursor still
    // moves beyond it.
    if (!equalsText(status, "available"))
        co_return;
    const Json kind = item.value("kind", Json());
    if (equalsText(kind, "event")) {
        fields(item, "cursor,kind,status,event");
        co_await receiveEventItem(item.at("event"), page);
    } else if (equalsText(kind, "deletion")) {
        fields(item, "cursor,kind,status,deletion");
        page->tombstones.unite(deletion(object(item.at("deletion")), *page));
    } else {
        throw StateError(QStringLiteral("unknown inbox item"));
    }
}

QCoro::Task<> ClipboardInboxPull::receiveEventItem(Json event, Page* page)
{
    object(member(object(event), "payload"));
    const Json record = co_await receiveEvent(event, page);
    const Json& payload = event.at("payload");
    const QString eventId = str(member(payload, "event_id"));
    const QString sender = str(member(payload, "device_id"));
    const QString sequenceKey = QStringLiteral("received-seq/%1/%2").arg(sender, str(member(payload, "origin_seq")));
    const std::string hash = text(crypto_.hashObject(event));

    // One sender's sequence number carries one event, and one event id one content, for good.
    const std::optional<Json> sequence = stateOf(sequenceKey, *page);
    // The hash covers the whole event, so the same event delivered again passes, while a different
    // one under that sender and number fails.
    check(!sequence || equalsText(sequence->value("hash", Json()), hash), "source sequence replay conflict");
    const std::optional<Json> existing = recordOf(eventId, *page);
    check(!existing || text(crypto_.hashObject(member(*existing, "event"))) == hash, "event replay conflict");
    page->stateWrites[sequenceKey] = Json {{"hash", hash}};
    consumePendingDeletions(eventId, sender, *page);
    // An event met by a pending deletion still enters the records here. Its tombstone is on the
    // same page, and offer() asks the store again after the commit.
    if (!store_.isDeleted(eventId) && !existing)
        page->records.emplace_back(eventId, record);
}

QCoro::Task<Json> ClipboardInboxPull::receiveEvent(Json event, Page* page)
{
    std::pair<QByteArray, Json> opened;
    // The refresh has to be awaited, and C++ allows no co_await inside a catch handler, so the
    // handler just sets this flag.
    bool unknownSender = false;
    try {
        opened = registry_.openEvent(event);
    } catch (const StateError& error) {
        if (error.message() != u"unknown_device" || page->devicesRefreshed)
            throw;
        unknownSender = true;
    }
    if (unknownSender) {
        // A device enabled since the last refresh: one refresh per page, then the verdict stands.
        page->devicesRefreshed = true;
        co_await accounts_.refreshDevicesLocked();
        opened = registry_.openEvent(event);
    }
    QByteArray& body = opened.first;
    const Json& payload = opened.second;
    QByteArray content;
    // Runs once the returned record has been built, which holds its own base64 copy of the
    // content.
    const auto wipe = qScopeGuard([&] {
        wipeBytes(body);
        wipeBytes(content);
    });
    // Sender clocks may run slightly ahead, but expiry has no tolerance. At second 1000, a
    // created_at of 1060 passes and 1061 fails, while expires_at must be at least 1001.
    check(dec(member(payload, "created_at")) <= seconds() + kFutureSkewSeconds, "future event");
    check(dec(member(payload, "expires_at")) > seconds(), "event expired");
    if (equalsText(member(payload, "kind"), "text")) {
        content = ClipboardEventCrypto::textOf(body);
        validateClipboardContent(QStringLiteral("text"), content);
    } else {
        // The body is kept as it is. For an image it is the manifest, which ClipboardImageFetcher
        // reads when the image is loaded.
        content = body;
    }
    co_return Json {{"event", event}, {"content", text(b64(content))}};
}

// Opens a deletion command and returns the targets that are known here, to be tombstoned with this
// page. Targets not yet received are kept as pending state in the page, and those already deleted
// add nothing.
QSet<QString> ClipboardInboxPull::deletion(const Json& command, Page& page) const
{
    const Json payload = registry_.openDeletion(command);
    const std::string sender = payload.at("device_id").get<std::string>();
    const Json& targets = payload.at("event_ids");
    // Only the device that sent an event may delete it everywhere.
    for (const Json& target : targets) {
        // A target that is not known yet passes, as its sender cannot be judged.
        // consumePendingDeletions() makes that comparison when the event arrives.
        const std::optional<Json> record = recordOf(str(target), page);
        check(!record || equalsText(member(payloadOf(*record), "device_id"), sender), "deletion target authority");
    }
    const std::string digest = text(crypto_.hashObject(command));
    const QString controlId = str(payload.at("control_id"));
    // The command is bound to its control id and to its sender's sequence number. The same command
    // again matches both digests and passes; a different one reusing either fails.
    for (const QString& key : {QStringLiteral("deletion-id/") + controlId,
                               QStringLiteral("deletion-seq/%1/%2").arg(QString::fromStdString(sender), str(payload.at("control_seq")))}) {
        const std::optional<Json> known = stateOf(key, page);
        check(!known || equalsText(known->value("digest", Json()), digest), "deletion replay conflict");
        page.stateWrites[key] = Json {{"digest", digest}};
    }
    QSet<QString> deleted;
    for (const Json& target : targets) {
        const QString eventId = str(target);
        if (recordOf(eventId, page))
            deleted.insert(eventId);
        else if (!store_.isDeleted(eventId))
            // The event is still on its way: the deletion waits for it.
            page.stateWrites[kPendingDeletePrefix + eventId + u'/' + controlId] = Json {{"command", command}};
    }
    return deleted;
}

// Applies the deletions that arrived before their event. Their keys come from this page's writes
// and from the store; the commands are opened again, and one that names the event and comes from
// its sender adds a tombstone.
void ClipboardInboxPull::consumePendingDeletions(const QString& eventId, const QString& sender, Page& page) const
{
    const QString prefix = kPendingDeletePrefix + eventId + u'/';
    QStringList keys;
    for (const auto& [key, value] : page.stateWrites)
        if (key.startsWith(prefix))
            keys.append(key);
    // A full batch asks for the next one after its last key, and a shorter one ends the loop. If
    // the keys fill the last batch exactly, one more query comes back empty and ends it.
    for (QStringList batch = store_.stateIds(prefix, ClipboardStore::kMaxPage); !batch.isEmpty();
         batch = batch.size() < ClipboardStore::kMaxPage ? QStringList()
                                                         : store_.stateIds(prefix, ClipboardStore::kMaxPage, batch.back()))
        keys += batch;
    for (const QString& key : keys) {
        page.consumed.insert(key);
        try {
            const std::optional<Json> pending = stateOf(key, page);
            if (!pending)
                continue;
            const Json payload = registry_.openDeletion(member(*pending, "command"));
            bool targetsEvent = false;
            for (const Json& target : payload.at("event_ids"))
                targetsEvent = targetsEvent || equalsText(target, text(eventId));
            // This is the authority check that deletion() had to leave open: another device's
            // command is consumed without deleting anything.
            if (targetsEvent && equalsText(payload.at("device_id"), text(sender)))
                page.tombstones.insert(eventId);
        } catch (const std::exception&) {
            // A pending deletion that no longer verifies is dropped with the rest.
        }
    }
}

// --- Offers ----------------------------------------------------------------------------------

void ClipboardInboxPull::offer(const Page& page, bool normalOnline, const ClipboardEvidenceFunction& evidence,
                               std::vector<QCoro::Task<ClipboardApplyResult>>& applications)
{
    for (const auto& [eventId, record] : page.records) {
        // Asked after the commit, so it also covers tombstones that came with this same page.
        if (store_.isDeleted(eventId))
            continue;
        const Json& event = record.at("event");
        const Json& payload = event.at("payload");
        // Called before the coordinator is checked, so the evidence function sees these events
        // even when nothing will be applied.
        const ClipboardDeliveryEvidence proof = evidence ? evidence(event) : ClipboardDeliveryEvidence();
        if (!applyCoordinator_)
            continue;
        const QString sender = str(payload.at("device_id"));
        const ClipboardDeviceRecord* device = registry_.device(sender);
        ClipboardApplyCandidate candidate;
        candidate.eventId = eventId;
        candidate.contentType = str(payload.at("content_type"));
        candidate.live = equalsText(payload.at("delivery_intent"), "live");
        // A sender missing from the registry gives a null device and counts as not enabled.
        candidate.senderEnabled = normalOnline && device && device->status == u"enabled";
        candidate.evidencePresent = proof.present;
        candidate.evidenceAge = proof.age;
        candidate.receivedAt = clock_.now();
        candidate.fromThisDevice = sender == identity_.deviceId();
        // Nothing is downloaded until load is called. Both lambdas hold their own copy of the
        // record, because an application may outlive this page; the fetcher is held by pointer and
        // must live as long.
        if (candidate.contentType == u"image")
            candidate.load = [images = &images_, record]() { return images->imageContent(record); };
        else
            candidate.load = [record]() { return textContent(record); };
        // The task is not awaited here but handed to the caller's list, so a slow application does
        // not hold up the next page.
        applications.push_back(applyCoordinator_->consider(std::move(candidate)));
    }
}

} // namespace tavlimo::clipboard
