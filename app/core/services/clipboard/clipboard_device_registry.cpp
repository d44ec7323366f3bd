/*
 * Keeps the account's content keys, devices, revocations and watermarks, and judges arriving key
 * states, device lists, events and deletions against them. The apply methods share one path: check
 * the input in full, build the new state aside, write it in a store transaction, and replace the
 * members from an afterCommit callback. A failed check therefore leaves both store and memory as
 * they were. Changes start from the watermarks in the store, while checkInbox and openEvent
 * compare with the committed copy in marks_. Opening an event needs its sender and key to have
 * been adopted first.
 */
#include "app/core/services/clipboard/clipboard_device_registry.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_deletion.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_store.h"

#include <QScopeGuard>

#include <memory>
#include <set>

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

const QString kWatermarksKey = QStringLiteral("v2/watermarks");
const QString kContentKeyPrefix = QStringLiteral("v2/ck/");
const QString kDevicesKey = QStringLiteral("v2/devices");
const std::set<std::string> kDeviceEntryKeys = {"device_id",  "generation_id",     "certificate",
                                                "label",      "status",            "enabled_at",
                                                "status_changed_at", "last_active_at", "revoked_by_device_id"};

[[noreturn]] void corrupt() { throw StateError(QStringLiteral("Corrupt clipboard store")); }

// An equal value passes, so the same state may be adopted again: with a watermark of 5, 5 is
// accepted and 4 throws.
void requireNotBelow(qint64 value, qint64 watermark)
{
    if (value < watermark)
        throw ClipboardLocalError(QStringLiteral("watermark_regression"));
}

// For members that must exist: a missing or mistyped number means the store cannot be relied on,
// so it raises instead of defaulting to 0.
qint64 storedInteger(const Json& record, const char* name)
{
    const auto value = json::integerField(record, name);
    if (!value)
        corrupt();
    return *value;
}

std::string keyText(const SecretBytes& key) { return b64(key.view().toByteArray()).toStdString(); }

} // namespace

ClipboardDeviceRegistry::ClipboardDeviceRegistry(ClipboardStore& store, const ClipboardAccountCrypto& accountCrypto,
                                                 const ClipboardCryptoService& crypto)
    : store_(store)
    , accountCrypto_(accountCrypto)
    , crypto_(crypto)
    , events_(crypto)
{
    // Runs in the body, once the store reference and the other members are initialised.
    load();
}

// The pointer refers into devices_, which is replaced whole when a new device list commits, so
// don't hold it across applyDevices.
const ClipboardDeviceRecord* ClipboardDeviceRegistry::device(const QString& deviceId) const
{
    for (const ClipboardDeviceRecord& record : devices_)
        if (record.deviceId == deviceId)
            return &record;
    return nullptr;
}

// Entries are added to this map but not removed or replaced, and std::map keeps its nodes in
// place, so a returned pointer stays valid while the registry lives.
const ClipboardContentKey* ClipboardDeviceRegistry::contentKey(const QString& keyId) const
{
    const auto it = contentKeys_.find(keyId);
    return it == contentKeys_.end() ? nullptr : &it->second;
}

// --- Load and save --------------------------------------------------------------------------

void ClipboardDeviceRegistry::load()
{
    marks_ = watermarks();
    for (const QString& stateKey : allKeyIds()) {
        // The id came from the store's own listing, so a record that cannot be read back is
        // corruption and not a key that was never there.
        const std::optional<Json> record = store_.readState(stateKey);
        if (!record)
            corrupt();
        const auto keyText = json::stringField(*record, "key");
        if (!keyText)
            corrupt();
        QByteArray key;
        try {
            key = unb64(*keyText);
        } catch (const ProtocolError&) {
            corrupt();
        }
        // Wipes the decoded key at the end of each pass, also when storedInteger throws below; the
        // map keeps its own SecretBytes copy.
        const auto wipe = qScopeGuard([&] { wipeBytes(key); });
        // The id is the state key without its prefix: "v2/ck/abc" gives "abc".
        const QString keyId = stateKey.mid(kContentKeyPrefix.size());
        contentKeys_.emplace(keyId, ClipboardContentKey {keyId, storedInteger(*record, "generation"),
                                                         storedInteger(*record, "epoch"), SecretBytes::copyOf(key)});
        keyOrder_.append(keyId);
    }
    if (const std::optional<Json> stored = store_.readState(kDevicesKey)) {
        const auto it = stored->find("devices");
        if (it == stored->end() || !it->is_array())
            corrupt();
        for (const Json& entry : *it) {
            std::optional<ClipboardDeviceRecord> record = ClipboardDeviceRecord::fromJson(entry);
            if (!record)
                corrupt();
            devices_.push_back(std::move(*record));
        }
    }
    // This assignment replaces the whole set, so it must come before the notes taken from the
    // device list.
    revocations_ = ClipboardRevocations::load(store_);
    // A store from before revocations were kept apart still knows them from its device list.
    for (const ClipboardDeviceRecord& record : devices_)
        revocations_.note(record);
}

QStringList ClipboardDeviceRegistry::allKeyIds() const
{
    QStringList all;
    // A full page may have more behind it, so reading goes on from its last id until a page comes
    // back short. With exactly kMaxPage keys, one further read returns nothing and ends the loop.
    QStringList page = store_.stateIds(kContentKeyPrefix, ClipboardStore::kMaxPage);
    all += page;
    while (page.size() == ClipboardStore::kMaxPage) {
        page = store_.stateIds(kContentKeyPrefix, ClipboardStore::kMaxPage, page.back());
        all += page;
    }
    return all;
}

ClipboardDeviceRegistry::Watermarks ClipboardDeviceRegistry::watermarks() const
{
    // Read from the store, not the memory: inside a caller's transaction the store already holds
    // what an earlier step wrote, while the memory waits for the commit.
    const std::optional<Json> stored = store_.readState(kWatermarksKey);
    // A store without watermarks starts at zero everywhere.
    if (!stored)
        return {};
    // The four numbers must be present, but a missing "rotation_required" reads as false and a
    // missing "current_key_id" as empty.
    return Watermarks {storedInteger(*stored, "generation"),
                       storedInteger(*stored, "epoch"),
                       storedInteger(*stored, "registry"),
                       storedInteger(*stored, "security"),
                       json::boolField(*stored, "rotation_required") == true,
                       json::stringField(*stored, "current_key_id").value_or(QString())};
}

void ClipboardDeviceRegistry::save(const Watermarks& next)
{
    // Call this inside a store transaction, together with the data the watermarks describe. The
    // record is written whole, so next must start from watermarks() or the marks a caller leaves
    // alone would be reset.
    store_.writeState(kWatermarksKey, Json {
                                          {"generation", next.generation},
                                          {"epoch", next.epoch},
                                          {"registry", next.registry},
                                          {"security", next.security},
                                          {"rotation_required", next.rotationRequired},
                                          {"current_key_id", next.currentKeyId.toStdString()},
                                      });
    // next is captured by value because the callback may run after this call has returned, when a
    // caller's outer transaction commits.
    store_.afterCommit([this, next] { marks_ = next; });
}

// --- Key states -----------------------------------------------------------------------------

ClipboardKeyState ClipboardDeviceRegistry::applyKeyState(const Json& state)
{
    // Works in three stages: check the shape and watermarks, open all envelopes and compare them
    // with the keys already held, then store the new keys and marks together. Nothing is written
    // until the last stage.
    fields(object(state), "generation_id,key_epoch,registry_version,rotation_required,user_key_id,envelopes");
    const qint64 generation = dec(state.at("generation_id"));
    const qint64 epoch = dec(state.at("key_epoch"));
    const qint64 registry = dec(state.at("registry_version"));
    const Json& envelopes = state.at("envelopes");
    check(state.at("rotation_required").is_boolean() && envelopes.is_array(), "key state shape");
    const QString userKeyId = str(state.at("user_key_id"));
    for (const Json& envelope : envelopes)
        object(envelope);
    check(envelopes.size() <= kMaxEnvelopes, "envelope count");
    // Generation 0 stands for an account without keys, so epoch, envelopes and user key id must
    // all be empty too. Above 0, the user key is compared before any envelope is opened, so a
    // different user key is reported as user_key_mismatch, which the error mapping turns into
    // unlockRequired, and not as a bad envelope.
    if (generation > 0) {
        check(!envelopes.empty(), "current envelope missing");
        if (userKeyId != accountCrypto_.context().userKeyId)
            throw ClipboardLocalError(QStringLiteral("user_key_mismatch"));
    } else {
        check(epoch == 0 && envelopes.empty() && userKeyId.isEmpty(), "empty account state");
    }
    // Starting from the stored marks carries the security cursor over unchanged, as a key state
    // does not contain one.
    Watermarks next = watermarks();
    requireNotBelow(generation, next.generation);
    requireNotBelow(epoch, next.epoch);
    requireNotBelow(registry, next.registry);

    // Shared with the commit callback, which may outlive this call.
    auto opened = std::make_shared<std::vector<ClipboardContentKey>>();
    // Whatever goes wrong while opening an envelope is reported under this one code.
    try {
        for (const Json& envelope : envelopes)
            opened->push_back(accountCrypto_.openEnvelope(envelope));
    } catch (...) {
        throw ClipboardLocalError(QStringLiteral("key_envelope_invalid"));
    }

    // Positions of the keys not held yet; only these are written and added to memory.
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < opened->size(); ++i) {
        const ClipboardContentKey& key = (*opened)[i];
        // All envelopes belong to the announced generation and their epochs strictly rise: 3, 4, 6
        // passes, while 3, 3 or 4, 3 fails.
        check(key.generation == generation && (i == 0 || key.epoch > (*opened)[i - 1].epoch), "envelope order");
        // A key id names one key for good: a known id, or one met earlier in this state, must
        // come back with the very same generation, epoch and bytes.
        const ClipboardContentKey* known = contentKey(key.keyId);
        for (std::size_t j = 0; !known && j < i; ++j)
            if ((*opened)[j].keyId == key.keyId)
                known = &(*opened)[j];
        if (!known) {
            fresh.push_back(i);
            continue;
        }
        // Because epochs rise within one state, an id repeated inside it fails on the epoch
        // comparison; a match can only come from a key held before.
        check(known->generation == key.generation && known->epoch == key.epoch
                  && crypto_.equal(known->key.view().toByteArray(), key.key.view().toByteArray()),
              "key_id reuse");
    }
    // The last envelope has the highest epoch, and it must be the one announced as key_epoch. That
    // makes it the current key.
    if (!opened->empty())
        check(opened->back().epoch == epoch, "current epoch");

    // The result and next.currentKeyId are filled before the transaction because the commit
    // callback moves fresh keys out of opened. The caller gets its own clone of the key.
    ClipboardKeyState result;
    result.generation = generation;
    result.rotationRequired = state.at("rotation_required").get<bool>();
    if (!opened->empty()) {
        const ClipboardContentKey& last = opened->back();
        result.current = ClipboardContentKey {last.keyId, last.generation, last.epoch, last.key.clone()};
    }

    next.generation = generation;
    next.epoch = epoch;
    next.registry = registry;
    next.rotationRequired = result.rotationRequired;
    next.currentKeyId = opened->empty() ? QString() : opened->back().keyId;
    store_.transaction([&] {
        for (std::size_t index : fresh) {
            const ClipboardContentKey& key = (*opened)[index];
            store_.writeState(kContentKeyPrefix + key.keyId,
                              Json {{"generation", key.generation}, {"epoch", key.epoch}, {"key", keyText(key.key)}});
        }
        store_.afterCommit([this, opened, fresh] {
            for (std::size_t index : fresh) {
                ClipboardContentKey& key = (*opened)[index];
                // The id is appended before the key is moved from.
                keyOrder_.append(key.keyId);
                contentKeys_.emplace(key.keyId, std::move(key));
            }
        });
        save(next);
    });
    return result;
}

// --- Device lists ---------------------------------------------------------------------------

void ClipboardDeviceRegistry::applyDevices(const Json& list)
{
    // Replaces the device list as a whole: a device missing from the new list is gone from
    // devices_, while the revocations build on those already known.
    fields(object(list), "generation_id,registry_version,devices");
    const qint64 generation = dec(list.at("generation_id"));
    const qint64 registry = dec(list.at("registry_version"));
    Watermarks next = watermarks();
    requireNotBelow(generation, next.generation);
    requireNotBelow(registry, next.registry);
    const Json& entries = list.at("devices");
    // The size limit comes before the loop, so it also bounds how many certificates are verified.
    check(entries.is_array() && entries.size() <= kMaxDevices, "device list");

    auto records = std::make_shared<std::vector<ClipboardDeviceRecord>>();
    std::set<std::string> seen;
    for (const Json& entry : entries) {
        object(entry);
        for (const auto& member : entry.items())
            check(kDeviceEntryKeys.count(member.key()) == 1, "device fields");
        const Json& deviceId = member(entry, "device_id");
        str(deviceId);
        identifier(deviceId);
        const Json& status = member(entry, "status");
        check(equalsText(status, "enabled") || equalsText(status, "disabled") || equalsText(status, "revoked"),
              "device status");
        // Device ids must be unique because device() returns the first match.
        check(seen.insert(deviceId.get<std::string>()).second, "duplicate device");
        records->push_back(checkedDevice(entry, generation));
    }
    // What the relay says now cannot undo a revocation seen before. The second pass holds back
    // a certificate listed ahead of the revoked device whose key it binds.
    auto revocations = std::make_shared<ClipboardRevocations>(revocations_);
    // Both passes change only the new records and a copy of revocations_, so a failure before the
    // commit leaves the members untouched.
    for (ClipboardDeviceRecord& record : *records) {
        revocations->restrict(record);
        revocations->note(record);
    }
    for (ClipboardDeviceRecord& record : *records)
        revocations->restrict(record);

    // Epoch, security cursor, rotation flag and current key id keep their stored values, since a
    // device list says nothing about them.
    next.generation = generation;
    next.registry = registry;
    store_.transaction([&] {
        Json stored = Json::array();
        for (const ClipboardDeviceRecord& record : *records)
            stored.push_back(record.toJson());
        // Devices, revocations and watermarks go into one transaction, so a registry version is
        // not recorded without the list it stands for.
        store_.writeState(kDevicesKey, Json {{"devices", std::move(stored)}});
        revocations->save(store_);
        store_.afterCommit([this, records, revocations] {
            devices_ = std::move(*records);
            revocations_ = std::move(*revocations);
        });
        save(next);
    });
}

ClipboardDeviceRecord ClipboardDeviceRegistry::checkedDevice(const Json& entry, qint64 generation) const
{
    // Fills the record in two parts with different consequences: a bad certificate or label only
    // weakens this record, while a bad timestamp raises out of the function and rejects the list.
    ClipboardDeviceRecord record;
    record.deviceId = str(entry.at("device_id"));
    record.status = str(entry.at("status"));
    // What fails here only lowers what is believed of this one device.
    try {
        check(dec(member(entry, "generation_id")) == generation, "device generation");
        const ClipboardCertifiedDevice certified = accountCrypto_.verifyCertificate(object(member(entry, "certificate")));
        check(certified.deviceId == record.deviceId, "certificate device");
        // Set only after the generation, certificate and device id have passed. The label comes
        // later on purpose: if it fails, the device stays verified with its key and platform and
        // loses just the label.
        record.verified = true;
        record.publicKey = certified.signingPublicKey;
        record.platform = certified.platform;
        const auto label = entry.find("label");
        if (label != entry.end() && !label->is_null()) {
            check(equalsText(member(object(*label), "device_id"), record.deviceId.toStdString()), "label device");
            record.label = accountCrypto_.openLabel(*label);
        }
    } catch (const std::exception&) {
        if (!record.verified) {
            record.publicKey.clear();
            record.platform.clear();
        }
        record.label.clear();
    }
    // What fails here rejects the whole list.
    record.enabledAt = dec(member(entry, "enabled_at"));
    record.statusChangedAt = dec(member(entry, "status_changed_at"));
    const auto lastActive = entry.find("last_active_at");
    // A null last_active_at counts as absent.
    if (lastActive != entry.end() && !lastActive->is_null())
        record.lastActiveAt = dec(*lastActive);
    return record;
}

// --- Inbox, events and deletions ------------------------------------------------------------

ClipboardRefreshNeed ClipboardDeviceRegistry::checkInbox(const Json& page) const
{
    // Only compares and changes nothing; the marks move when the caller applies fresh state or
    // raises them. With marks at generation 2, epoch 5, registry 9 and security 3, a page saying
    // 2, 6, 9, 3 asks for keys alone, and one saying epoch 4 throws watermark_regression.
    const qint64 generation = dec(member(page, "generation_id"));
    const qint64 epoch = dec(member(page, "key_epoch"));
    const qint64 registry = dec(member(page, "registry_version"));
    const qint64 security = dec(member(page, "security_cursor"));
    requireNotBelow(generation, marks_.generation);
    requireNotBelow(epoch, marks_.epoch);
    requireNotBelow(registry, marks_.registry);
    requireNotBelow(security, marks_.security);
    // A newer generation or a newer epoch both mean a new key state, so they share one flag.
    return ClipboardRefreshNeed {generation > marks_.generation || epoch > marks_.epoch, registry > marks_.registry,
                                 security > marks_.security};
}

std::pair<QByteArray, Json> ClipboardDeviceRegistry::openEvent(const Json& event) const
{
    // Goes from form to sender to key and decrypts last, so a body is opened only for a verified,
    // unrevoked device and a key held here.
    const ClipboardAccountContext& context = accountCrypto_.context();
    Json payload = events_.validateEvent(event, context.accountId, context.origin);
    const ClipboardDeviceRecord* sender = device(str(payload.at("device_id")));
    // A sender not in the list raises its own StateError, apart from the failed checks for a
    // sender that is known but not accepted.
    if (!sender)
        throw StateError(QStringLiteral("unknown_device"));
    check(sender->verified && sender->status != u"revoked", "sender device");
    const ClipboardContentKey* key = contentKey(str(payload.at("key_id")));
    // The payload must name exactly the generation and epoch its key was adopted with. An older
    // key still works: at epoch 6, an event under a held key of epoch 4 passes. The null test
    // comes first because the later terms dereference key.
    check(key && dec(payload.at("key_epoch"), true) <= marks_.epoch
              && equalsText(payload.at("generation_id"), decimalText(key->generation))
              && equalsText(payload.at("key_epoch"), decimalText(key->epoch)),
          "key_id/generation/epoch");
    QByteArray body = events_.openEvent(key->key.view(), event, sender->publicKey);
    return {std::move(body), std::move(payload)};
}

Json ClipboardDeviceRegistry::openDeletion(const Json& deletion) const
{
    // The payload has to be read before its signature is verified, since its device_id selects the
    // public key. It is returned only after verifySigned has passed.
    const ClipboardAccountContext& context = accountCrypto_.context();
    Json payload = validateDeletion(deletion, context.accountId, context.origin);
    const ClipboardDeviceRecord* sender = device(str(payload.at("device_id")));
    if (!sender)
        throw StateError(QStringLiteral("unknown_device"));
    // A revoked device's earlier deletions still count: they only ever remove its own events.
    check(sender->verified, "deletion device");
    crypto_.verifySigned(deletion, sender->publicKey);
    return payload;
}

void ClipboardDeviceRegistry::raiseSecurity(qint64 cursor)
{
    // Reads the stored marks, so that inside a caller's transaction a key state or device list
    // written earlier is not overwritten with older values from memory. Raising to the same cursor
    // is allowed.
    Watermarks next = watermarks();
    requireNotBelow(cursor, next.security);
    next.security = cursor;
    store_.transaction([&] { save(next); });
}

void ClipboardDeviceRegistry::raiseRegistry(qint64 version)
{
    // Moves the registry version alone and leaves devices_ as it is; a lower version throws, as
    // for the security cursor.
    Watermarks next = watermarks();
    requireNotBelow(version, next.registry);
    next.registry = version;
    store_.transaction([&] { save(next); });
}

} // namespace tavlimo::clipboard
