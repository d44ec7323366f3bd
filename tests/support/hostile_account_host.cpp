/*
 * Plays a peer with keys of its own, so that tests can see what the user's devices send to it.
 * Incoming sockets become Dialled records whose frames pass through onFrame: a handshake goes to
 * answerOwn or answerMirror, and later envelopes are opened or, on the mirrored link, handed to
 * relay. Outgoing connections start in dial, and opened reads their envelopes afterwards. Both
 * directions seal through sendSealedOn, and textsReceived gathers the texts of both. The members
 * mirrored_, mirrorDial_ and relayedBack_ hold the state of the single mirrored pair.
 */
#include "tests/support/hostile_account_host.h"

#include "app/core/models/encrypted_message.h"
#include "app/core/services/account/account_attestation.h"
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "app/core/services/peer/lan_txt_codec.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tavlimo::test {

namespace {

const QString kRequest = QStringLiteral("account_attest_request");

std::optional<QString> text(const Json& object, const char* key) { return json::stringField(object, key); }

// Walks arrays and objects to any depth and appends their strings in the order met. Iterating an
// object yields its values, so member names are not gathered, and numbers, booleans and nulls are
// passed over: {"a":"x","b":[1,"y"]} adds x and y.
void collectTexts(const Json& value, QStringList& out)
{
    if (value.is_string())
        out << json::toQString(value.get<std::string>());
    else if (value.is_structured())
        for (const auto& item : value)
            collectTexts(item, out);
}

} // namespace

// Keeps a reference to `network`, which must outlive the host because the destructor still
// withdraws from it.
HostileAccountHost::HostileAccountHost(QString accountId, MemoryDnsSdNetwork& network)
    : accountId(std::move(accountId)), network_(network),
      server_(QStringLiteral("hostile"), QWebSocketServer::NonSecureMode)
{
    // Port 0 lets the system pick a free port; announce reads the chosen number back from the
    // server.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QWebSocketServer::newConnection, this, &HostileAccountHost::onConnection);
}

HostileAccountHost::~HostileAccountHost()
{
    withdraw();
}

// Keys an HMAC with a hash of the account id and applies it to the number of whole hours in
// `nowMs`, so the hint changes once an hour. Times from 7,200,000 to 10,799,999 all give hour 2
// and the same hint. The first 8 bytes of the MAC become 16 hexadecimal digits.
QString HostileAccountHost::hintOfAccountId(qint64 nowMs) const
{
    const QByteArray key = QCryptographicHash::hash("tavlimo-account-hint-v1" + accountId.toUtf8(),
                                                    QCryptographicHash::Sha256);
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::number(nowMs / 3'600'000), key,
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(8).toHex());
}

// The prefix differs from the one in hintOfAccountId, so one account id yields two separate
// 32-byte keys. forgedProof uses this one for its MAC.
QByteArray HostileAccountHost::sealKeyOfAccountId() const
{
    return QCryptographicHash::hash("tavlimo-attest-seal-v1" + accountId.toUtf8(), QCryptographicHash::Sha256);
}

void HostileAccountHost::announce(const QString& did, const std::optional<QString>& hint, std::optional<qint64> epoch,
                                  const QString& dpk)
{
    // announced_ remembers a single instance name, so the earlier one must be withdrawn before it
    // is overwritten.
    withdraw();
    LocalPeerInfo info;
    info.did = did;
    info.name = QStringLiteral("Hostile");
    info.port = server_.serverPort();
    info.dpk = dpk;
    info.ah = hint;
    info.ep = epoch;
    const QString name = LanTxtCodec::instanceName(info);
    network_.publish({name, LanDnsSdDiscoveryProvider::kServiceType, info.port, LanTxtCodec::encode(info)});
    announced_ = name;
}

// Does nothing when no announcement stands, so announce and the destructor can both call it
// without checking.
void HostileAccountHost::withdraw()
{
    if (announced_)
        network_.withdraw(*announced_);
    announced_.reset();
}

void HostileAccountHost::onConnection()
{
    while (server_.hasPendingConnections()) {
        QWebSocket* socket = server_.nextPendingConnection();
        socket->setParent(this);
        auto link = std::make_unique<Dialled>();
        link->socket = socket;
        // The frame handler keeps this raw pointer. It stays valid while `dialled` grows, because
        // the vector moves the unique_ptrs and not the records they own.
        Dialled* raw = link.get();
        dialled.push_back(std::move(link));
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, raw](const QString& frame) { onFrame(*raw, frame); });
    }
}

// Records each frame that parses as an object before looking at its type, so textsReceived also
// sees frames of unknown types. The handshake fills peerKey, which opening and sealing on this
// link depend on, so it has to come before the envelopes.
void HostileAccountHost::onFrame(Dialled& link, const QString& frameText)
{
    const auto frame = json::parse(frameText);
    if (!frame || !frame->is_object())
        return;
    link.frames.push_back(*frame);
    const QString type = text(*frame, "type").value_or(QString());
    if (type == EncryptedMessage::kHandshake) {
        link.handshake = *frame;
        link.peerKey = text(*frame, "publicKey").value_or(QString());
        // mirrored_ is set once a mirror has found its target's listener, so a later handshake
        // from the same device gets the host's own answer. A handshake without a senderId does not
        // match the target either.
        if (answer == Answer::mirror && text(*frame, "senderId") == mirrorTarget && !mirrored_)
            answerMirror(link, *frame);
        else
            answerOwn(link, *frame);
        return;
    }
    if (type != EncryptedMessage::kEncryptedMessage)
        return;
    // Envelopes on the mirrored link are queued as raw text and not opened here, so what is passed
    // on is exactly what arrived. They may come before the connection back exists; relay then
    // leaves them in the queue.
    if (&link == mirrored_) {
        link.unrelayed.push_back(frameText);
        relay();
        return;
    }
    const auto inner = keys.crypto.decryptMessageWithPeerKey(link.peerKey, text(*frame, "ciphertext").value_or(QString()),
                                                             text(*frame, "iv").value_or(QString()));
    const auto opened = inner ? json::parse(*inner) : std::nullopt;
    if (!opened)
        return;
    link.opened.push_back(*opened);
    // The device has asked for a proof. The host is the listener on this link, so the proof is
    // built with asDialer false, from the device's challenge in the opened request and the one
    // answerOwn stored in the link.
    if (&link != mirrored_ && text(*opened, "type") == kRequest && link.socket) {
        const QString peerSigningKey = text(*link.handshake, "signingPublicKey").value_or(QString());
        sendSealedOn(*link.socket, link.peerKey, forgedProof(*opened, link.challenge, peerSigningKey, false, deviceId));
    }
}

// The key exchange goes out before the sealed request, because the device needs the host's public
// key to open that envelope.
void HostileAccountHost::answerOwn(Dialled& link, const Json&)
{
    if (!link.socket)
        return;
    link.socket->sendTextMessage(EncryptedMessage::keyExchange(keys.publicKey(), deviceId, keyBindingSignature(),
                                                               *keys.crypto.getSigningPublicKey())
                                     .toJsonString());
    // Kept in the link because the proof sent later must cover the same 32 bytes that the device
    // was given.
    link.challenge = uuid::randomBytes(32);
    sendSealedOn(*link.socket, link.peerKey, request(link.challenge));
}

void HostileAccountHost::answerMirror(Dialled& link, const Json& handshake)
{
    const QString sender = text(handshake, "senderId").value_or(QString());
    if (!link.socket)
        return;
    // The device's own key exchange, turned round: the keys and the binding signature it showed.
    link.socket->sendTextMessage(EncryptedMessage::keyExchange(text(handshake, "publicKey").value_or(QString()), sender,
                                                               text(handshake, "signature").value_or(QString()),
                                                               text(handshake, "signingPublicKey").value_or(QString()))
                                     .toJsonString());
    // Looks up the device's own listener by the did in its TXT record. If none is announced,
    // mirrored_ stays unset and the link's later envelopes take the ordinary path in onFrame.
    for (const auto& instance : network_.instances(LanDnsSdDiscoveryProvider::kServiceType)) {
        if (LanTxtCodec::valueOf(instance.txt, QStringLiteral("did")) != sender)
            continue;
        mirrored_ = &link;
        // Dialling waits on the event loop: not inside this socket's own frame handler.
        const int port = instance.port;
        // The lambda holds copies, since it runs after this function has returned. The closing
        // relay call passes on the envelopes that queued up before the connection back was made.
        QMetaObject::invokeMethod(
            this,
            [this, port, sender, handshake] {
                mirrorDial_ = &dial(port, sender, handshake);
                QObject::connect(&mirrorDial_->socket, &QWebSocket::textMessageReceived, this, [this] { relay(); });
                relay();
            },
            Qt::QueuedConnection);
        return;
    }
}

// Moves envelopes both ways between the mirrored link and the connection back. It runs on new
// frames from either side and does nothing until both ends exist.
void HostileAccountHost::relay()
{
    if (!mirrored_ || !mirrorDial_)
        return;
    // Emptying the queue while reading it makes each envelope go out once.
    for (const QString& frame : std::exchange(mirrored_->unrelayed, {}))
        mirrorDial_->sendRaw(frame);
    // `received` is left whole because textsReceived reads it later, so an index marks how far it
    // was handled. Frames of other types, such as the key exchange, advance the index without
    // being passed on.
    for (; relayedBack_ < mirrorDial_->received.size(); ++relayedBack_) {
        const Json& frame = mirrorDial_->received[relayedBack_];
        if (text(frame, "type") == EncryptedMessage::kEncryptedMessage && mirrored_->socket)
            mirrored_->socket->sendTextMessage(json::dump(frame));
    }
}

// `claimedId` goes into the connection info and into the host's own handshake. A handshake given
// by the caller is sent unchanged, even if it names another sender. The returned reference stays
// valid as `dials` grows, because the client is held by a unique_ptr.
TestWebSocketClient& HostileAccountHost::dial(int port, const QString& claimedId, std::optional<Json> handshake,
                                              bool attest)
{
    auto client = std::make_unique<TestWebSocketClient>();
    Json info{{"id", json::toStd(claimedId)}, {"name", "Hostile"}, {"deviceType", "desktop"}, {"isWebDevice", false}};
    if (attest)
        info["attest"] = true;
    client->open(deviceSocketUrl(port, info));
    if (!handshake)
        handshake = EncryptedMessage::handshake(keys.publicKey(), claimedId, keys.crypto.getSigningPublicKey(),
                                                keyBindingSignature())
                        .toJson();
    client->send(*handshake);
    dials.push_back(std::move(client));
    return *dials.back();
}

void HostileAccountHost::sendSealed(TestWebSocketClient& client, const QString& peerKey, const Json& inner)
{
    sendSealedOn(client.socket, peerKey, inner);
}

// Sends nothing when encryption fails, for instance when `peerKey` is unusable. The envelope names
// deviceId as its sender, whatever id the connection claimed in dial.
void HostileAccountHost::sendSealedOn(QWebSocket& socket, const QString& peerKey, const Json& inner)
{
    const auto sealed = keys.crypto.encryptMessageWithPeerKey(peerKey, json::dump(inner));
    if (!sealed)
        return;
    EncryptedMessage::Fields fields;
    fields.ciphertext = sealed->ciphertext;
    fields.iv = sealed->nonce;
    socket.sendTextMessage(EncryptedMessage(EncryptedMessage::kEncryptedMessage, deviceId, fields).toJsonString());
}

// Decrypts anew from `received` on each call, so the result grows as frames arrive. Envelopes that
// do not open with `peerKey` or do not hold JSON are left out.
std::vector<Json> HostileAccountHost::opened(const TestWebSocketClient& client, const QString& peerKey) const
{
    std::vector<Json> out;
    for (const Json& frame : client.received) {
        if (text(frame, "type") != EncryptedMessage::kEncryptedMessage)
            continue;
        const auto inner = keys.crypto.decryptMessageWithPeerKey(peerKey, text(frame, "ciphertext").value_or(QString()),
                                                                 text(frame, "iv").value_or(QString()));
        if (const auto parsed = inner ? json::parse(*inner) : std::nullopt)
            out.push_back(*parsed);
    }
    return out;
}

Json HostileAccountHost::request(const QByteArray& challenge) const
{
    return Json{{"type", json::toStd(kRequest)},
                {"challenge", json::toStd(base64::encode(challenge))},
                {"signingKey", json::toStd(*keys.crypto.getSigningPublicKey())}};
}

// Both sides must build the same transcript, so challenges and signing keys are placed by role and
// not by owner: the dialer's first, then the listener's. With asDialer false, the peer's challenge
// comes first and `ownChallenge` second. The MAC and the signature cover the same transcript
// bytes. A request without a readable challenge counts as an empty one.
Json HostileAccountHost::forgedProof(const Json& peerRequest, const QByteArray& ownChallenge,
                                     const QString& peerSigningKey, bool asDialer, const QString& claimedId) const
{
    const QByteArray peerChallenge = base64::decode(text(peerRequest, "challenge").value_or(QString())).value_or(QByteArray());
    const QString ownKey = *keys.crypto.getSigningPublicKey();
    const AttestationContext context{asDialer ? ownChallenge : peerChallenge,
                                     asDialer ? peerChallenge : ownChallenge,
                                     asDialer ? ownKey : peerSigningKey,
                                     asDialer ? peerSigningKey : ownKey,
                                     asDialer ? AttestationContext::kDialerToListener : AttestationContext::kListenerToDialer,
                                     DeviceIdentityClaim(claimedId, QStringLiteral("Hostile"), QStringLiteral("Linux"))};
    const QByteArray transcript = context.transcript();
    const QByteArray mac = QMessageAuthenticationCode::hash(transcript, sealKeyOfAccountId(), QCryptographicHash::Sha256);
    Json proof = PeerAttestation(base64::encode(mac), *keys.crypto.signBytes(transcript), ownKey, context.identity).toJson();
    proof["type"] = "account_attest_response";
    return proof;
}

// Includes the outer frames as well as the opened messages, so a text sent unsealed is found too.
// Repeated texts are kept.
QStringList HostileAccountHost::textsReceived() const
{
    QStringList texts;
    for (const auto& link : dialled) {
        for (const Json& frame : link->frames)
            collectTexts(frame, texts);
        for (const Json& inner : link->opened)
            collectTexts(inner, texts);
    }
    for (const auto& client : dials) {
        for (const Json& frame : client->received) {
            collectTexts(frame, texts);
            // On a dialled connection the peer's key comes from its key exchange, so the envelopes
            // can be opened only once that frame has arrived.
            if (text(frame, "type") == EncryptedMessage::kKeyExchange)
                for (const Json& inner : opened(*client, text(frame, "publicKey").value_or(QString())))
                    collectTexts(inner, texts);
        }
    }
    return texts;
}

// Signs the decoded public key with the host's signing key, which ties the two keys together for
// whoever checks the handshake.
QString HostileAccountHost::keyBindingSignature() const
{
    return *keys.crypto.signBytes(keyBindingMessage(*base64::decode(keys.publicKey())));
}

} // namespace tavlimo::test
