/*
 * Keeps this device in step with the relay: it enables, disables and revokes devices, creates and
 * rotates the account's content key, and absorbs security events. Requests that change keys name
 * the generation and epoch they expect, and a key_envelope_conflict reply tells that another
 * device was faster. Key states, device lists and version marks from the replies go through the
 * registry, while the pending first key and the notices live in the store. Enabling ends by
 * refreshing devices and then security events.
 */
#include "app/core/services/clipboard/clipboard_account_sync.h"

#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_relay_api.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>

#include <optional>

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

bool isConflict(const ClipboardApiException& error) { return error.code() == u"key_envelope_conflict"; }

// A text member that may be absent or null.
QString optionalText(const Json& item, const char* name)
{
    const auto it = item.find(name);
    if (it == item.end() || it->is_null())
        return {};
    return str(*it);
}

} // namespace

ClipboardAccountSync::ClipboardAccountSync(ClipboardRelayApi& relay, ClipboardDeviceRegistry& registry,
                                           ClipboardStore& store, const ClipboardAccountCrypto& accountCrypto,
                                           const ClipboardCryptoService& crypto, const ClipboardIdentity& identity,
                                           const Clock& clock)
    : relay_(relay)
    , registry_(registry)
    , store_(store)
    , accountCrypto_(accountCrypto)
    , crypto_(crypto)
    , identity_(identity)
    , clock_(clock)
{
}

// Pads to 20 digits, enough for any qint64 cursor, so that keys sorted as text are in cursor
// order: 9 and 10 become ...09 and ...10, where plain "10" would sort before "9".
QString ClipboardAccountSync::noticeKey(qint64 cursor)
{
    return kNoticePrefix + QStringLiteral("%1").arg(cursor, 20, 10, QLatin1Char('0'));
}

// Makes a new random content key that leaves this method only in sealed form; the plain bytes are
// wiped even if sealing throws.
Json ClipboardAccountSync::newEnvelope(qint64 generation, qint64 epoch) const
{
    QByteArray key = crypto_.random(32);
    const auto wipe = qScopeGuard([&] { wipeBytes(key); });
    return accountCrypto_.sealEnvelope(key, clock_.now(), identity_.deviceId(), epoch, generation, crypto_.randomId(16));
}

// --- Enabling --------------------------------------------------------------------------------

Json ClipboardAccountSync::enableOperation(bool reset, const Json& relayState, const ClipboardKeyState& known)
{
    if (reset) {
        // A reset always starts a new generation and raises the epoch.
        const qint64 generation = dec(member(relayState, "generation_id"));
        // Both numbers come from the relay's reply because a reset does not pass it to the
        // registry. From generation 3 and epoch 7 the new envelope gets 4 and 8.
        const qint64 epoch = dec(member(relayState, "key_epoch"));
        return Json {{"operation", "reset"},
                     {"expected_generation_id", decimalText(generation)},
                     {"expected_key_epoch", decimalText(epoch)},
                     {"envelope", newEnvelope(generation + 1, epoch + 1)}};
    }
    // The account already has keys, so null tells enableLocked to send no key operation.
    if (known.generation != 0)
        return nullptr;
    // A create that is retried, also after a restart, sends the very same envelope until the
    // relay takes it or reports a conflict: a lost reply cannot leave two first keys.
    Json operation;
    if (std::optional<Json> pending = store_.readState(kPendingCreateKey))
        operation = std::move(*pending);
    else
        operation = Json {{"operation", "create"},
                          {"expected_generation_id", "0"},
                          {"expected_key_epoch", "0"},
                          {"envelope", newEnvelope(1, 1)}};
    // Has to be stored before the request goes out; stored afterwards, the envelope would be lost
    // if the application ended while waiting for the reply.
    store_.writeState(kPendingCreateKey, operation);
    return operation;
}

// Posts certificate and label, with a key operation where one is needed, and tries again after a
// conflict. The reply is accepted only if it brings a usable content key and describes this very
// device.
QCoro::Task<> ClipboardAccountSync::enableLocked(QString label, bool reset)
{
    Json relayState = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("key-envelope"), nullptr, true);
    ClipboardKeyState known;
    if (!reset)
        known = registry_.applyKeyState(relayState);

    Json reply;
    // The loop is left with a reply or by an exception: a conflict on the last attempt is thrown
    // on, so the code below never sees an empty reply.
    for (int attempt = 0; attempt < kEnableAttempts; ++attempt) {
        const Json operation = enableOperation(reset, relayState, known);
        Json body {{"certificate", accountCrypto_.issueCertificate(identity_.deviceId(), clock_.now(),
                                                                   identity_.signingPublicKey())},
                   {"label", accountCrypto_.sealLabel(identity_.deviceId(), label)}};
        if (!operation.is_null())
            body["key_envelope"] = operation;
        // C++ allows no co_await inside a catch handler, so the flag carries the conflict out to
        // where the state can be fetched again.
        bool conflict = false;
        try {
            reply = co_await relay_.json(QStringLiteral("POST"), QStringLiteral("devices/enable"), body, true);
        } catch (const ClipboardApiException& error) {
            // Another device created the account's keys first: adopt them and enable without.
            if (!isConflict(error) || reset || attempt == kEnableAttempts - 1)
                throw;
            conflict = true;
        }
        if (!conflict)
            break;
        // Without this, enableOperation would pick up the refused envelope again if the account
        // still showed no generation.
        store_.removeState(kPendingCreateKey);
        relayState = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("key-envelope"), nullptr, true);
        // Once the other device's keys are known the generation is no longer 0, so the next
        // attempt posts just the certificate and the label.
        known = registry_.applyKeyState(relayState);
    }

    fields(reply, "device,start_cursor,state");
    const ClipboardKeyState adopted = registry_.applyKeyState(object(reply.at("state")));
    check(adopted.current.has_value(), "enabled without content key");
    // Comes before the pending create is removed: if the reply is refused here, a later try still
    // sends the same envelope.
    checkEnabledDevice(object(reply.at("device")));
    const qint64 start = dec(reply.at("start_cursor"));
    // Dropping the pending create and setting the cursor belong together, hence the single
    // transaction.
    store_.transaction([&] {
        store_.removeState(kPendingCreateKey);
        store_.resetExpiredCursor(store_.cursor(), clock_.now(), start);
    });
    co_await refreshDevicesLocked();
    // What happened before or during enabling is absorbed without notices.
    co_await refreshSecurityLocked(false);
}

// The relay's word is not enough: the certificate must verify under the account's issuer key and
// carry this device's id and signing key, and the entry around it must name the same device as
// enabled.
void ClipboardAccountSync::checkEnabledDevice(const Json& device) const
{
    const ClipboardCertifiedDevice certified = accountCrypto_.verifyCertificate(object(member(device, "certificate")));
    const std::string self = identity_.deviceId().toStdString();
    check(equalsText(member(device, "device_id"), self) && certified.deviceId == identity_.deviceId()
              && certified.signingPublicKey == identity_.signingPublicKey()
              && equalsText(member(device, "status"), "enabled"),
          "enabled device mismatch");
}

QCoro::Task<> ClipboardAccountSync::disableLocked()
{
    // Drafts are discarded before the request, so they are gone whether or not the relay answers.
    store_.discardDrafts();
    const Json reply = co_await relay_.json(QStringLiteral("POST"), QStringLiteral("devices/self/disable"), Json::object());
    fields(reply, "registry_version");
    registry_.raiseRegistry(dec(reply.at("registry_version")));
}

QCoro::Task<> ClipboardAccountSync::revokeDeviceLocked(QString deviceId)
{
    check(deviceId != identity_.deviceId(), "revoke self");
    // Checked first because the id becomes part of the request path below.
    identifier(Json(deviceId.toStdString()));
    // Revoking and rotating travel in one request, so there is no moment at which the device is
    // out but the old key still current. From generation 3 and epoch 7 the new envelope gets 3 and
    // 8, where a reset would raise both.
    const qint64 generation = registry_.generation();
    const qint64 epoch = registry_.epoch();
    // The same generation and a new epoch: the revoked device never learns the new key.
    const Json body {{"expected_registry_version", decimalText(registry_.registry())},
                     {"rotation", {{"expected_generation_id", decimalText(generation)},
                                   {"expected_key_epoch", decimalText(epoch)},
                                   {"envelope", newEnvelope(generation, epoch + 1)}}}};
    // A conflict is not handled here as it is in rotate; it reaches the caller and nothing is
    // applied.
    const Json reply = co_await relay_.json(QStringLiteral("POST"), QStringLiteral("devices/%1/revoke").arg(deviceId), body);
    fields(reply, "registry_version,state");
    registry_.applyKeyState(object(reply.at("state")));
    registry_.raiseRegistry(dec(reply.at("registry_version")));
    co_await refreshDevicesLocked();
}

// --- Keys and devices ------------------------------------------------------------------------

QCoro::Task<ClipboardKeyState> ClipboardAccountSync::refreshKeysLocked()
{
    const Json state = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("key-envelope"));
    ClipboardKeyState known = registry_.applyKeyState(state);
    // The bound ends the loop even if the relay keeps asking for a rotation; the state returned
    // then still has rotationRequired set.
    for (int rotation = 0; rotation < kMaxRotations && known.rotationRequired; ++rotation) {
        ClipboardKeyState rotated = co_await rotate();
        known = std::move(rotated);
    }
    co_return known;
}

// Replaces the content key within the same generation, raising the epoch by one. If another device
// was faster, the envelope made here is dropped and the relay's current state is adopted instead.
QCoro::Task<ClipboardKeyState> ClipboardAccountSync::rotate()
{
    const qint64 generation = registry_.generation();
    const qint64 epoch = registry_.epoch();
    const Json body {{"expected_generation_id", decimalText(generation)},
                     {"expected_key_epoch", decimalText(epoch)},
                     {"envelope", newEnvelope(generation, epoch + 1)}};
    Json state;
    // Carries the conflict out of the catch handler, where co_await is not allowed.
    bool conflict = false;
    try {
        state = co_await relay_.json(QStringLiteral("PUT"), QStringLiteral("key-envelope"), body);
    } catch (const ClipboardApiException& error) {
        // Another device rotated first: its key is the one to use.
        if (!isConflict(error))
            throw;
        conflict = true;
    }
    if (conflict)
        state = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("key-envelope"));
    ClipboardKeyState adopted = registry_.applyKeyState(state);
    co_return adopted;
}

QCoro::Task<> ClipboardAccountSync::refreshDevicesLocked()
{
    const Json list = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("devices"));
    registry_.applyDevices(list);
}

// --- Security events -------------------------------------------------------------------------

QCoro::Task<> ClipboardAccountSync::refreshSecurityLocked(bool notify)
{
    qint64 cursor = registry_.security();
    int stored = 0;
    // A long backlog is cut off at the page limit. Nothing is lost, because each page raises the
    // security mark and the next refresh goes on from there.
    for (int page = 0; page < kMaxSecurityPages; ++page) {
        Json reply;
        bool expired = false;
        try {
            reply = co_await relay_.json(QStringLiteral("GET"), QStringLiteral("security-events?cursor=%1").arg(cursor));
        } catch (const ClipboardApiException& error) {
            // An expired cursor means starting over from 0; if 0 itself is refused there is
            // nothing left to fall back to. Starting over uses up one round of the loop.
            if (error.code() != u"cursor_expired" || cursor == 0)
                throw;
            expired = true;
        }
        if (expired) {
            cursor = 0;
            continue;
        }
        fields(reply, "items,next_cursor,has_more");
        check(reply.at("items").is_array() && reply.at("has_more").is_boolean(), "page");
        const qint64 next = dec(reply.at("next_cursor"));
        stored += absorbSecurityPage(reply.at("items"), next, notify);
        // Tested before the cursor check, so a last page may leave the cursor where it was, as
        // when there is nothing new.
        if (!reply.at("has_more").get<bool>())
            break;
        // If more is promised, the cursor has to advance, or the same page would be requested
        // again.
        check(next > cursor, "security pagination");
        cursor = next;
    }
    // Called once after all pages and outside the transactions, not once per page.
    if (stored > 0 && noticesCallback_)
        noticesCallback_();
}

// Stores the notices of one page and raises the security mark in one transaction, and returns how
// many notices were written. A malformed item throws before the mark is raised.
int ClipboardAccountSync::absorbSecurityPage(const Json& items, qint64 next, bool notify)
{
    const QString self = identity_.deviceId();
    return store_.transaction([&] {
        int stored = 0;
        for (const Json& item : items) {
            object(item);
            const qint64 cursor = dec(member(item, "cursor"), true);
            // The mark is raised to next below, so an item beyond it would not belong to this
            // page.
            check(cursor <= next, "security cursor");
            // Skips what was absorbed before, which matters after a restart from 0: with the mark
            // at 120, a page holding 90 to 125 yields notices for 121 and later only.
            if (cursor <= registry_.security())
                continue;
            const auto type = item.find("type");
            const QString kind = str(type == item.end() ? Json() : *type);
            const QString subject = optionalText(item, "subject_device_id");
            const QString actor = optionalText(item, "actor_device_id");
            // Enabling or revoking counts when it happened to another device, a generation reset
            // when another device did it. This device's own enabling therefore gives no notice,
            // and a reset without a named actor does.
            const bool concernsUser = ((kind == u"device_enabled" || kind == u"device_revoked") && subject != self)
                                      || (kind == u"generation_reset" && actor != self);
            // Skipping only the notice still lets the mark rise, which is how enabling absorbs
            // earlier events silently.
            if (!notify || !concernsUser)
                continue;
            store_.writeState(noticeKey(cursor), Json {{"device", subject.toStdString()},
                                                       {"actor", actor.toStdString()},
                                                       {"kind", kind.toStdString()},
                                                       {"acknowledged", false},
                                                       {"detected", clock_.nowMs()},
                                                       {"created_at", dec(member(item, "created_at"))}});
            ++stored;
        }
        // The mark never goes back: when pages are read again from 0, a page ending at 50 leaves a
        // mark of 120 alone.
        if (next > registry_.security())
            registry_.raiseSecurity(next);
        return stored;
    });
}

} // namespace tavlimo::clipboard
