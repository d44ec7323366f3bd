/*
 * Plays the clipboard relay in memory, over loopback HTTP and WebSocket, for a client under test.
 * Each accepted socket gets a Connection that collects one request and passes it to handle(),
 * which checks the signed proof, records the request, lets a scripted failure win, and otherwise
 * routes it or hands a stream upgrade to the WebSocket server. The route handlers share the key
 * generation and epoch, the registry version, the device list with its inboxes, and the security
 * log; changes are announced on streams that answered their challenge. It is driven by Qt signals,
 * so an event loop must run.
 */
#include "tests/support/fake_clipboard_relay.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/strict_json.h"
#include "app/core/services/web_server/http/http_request_head.h"
#include "app/core/utils/clock.h"
#include "tests/support/http_wire.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <exception>

namespace tavlimo::test {

using namespace clipboard;
using protocol::decimalText;

namespace {

// Allowed on both sides of the relay's clock, limit included: with the clock at 1000, an issued_at
// from 700 to 1300 passes and 699 is refused.
constexpr qint64 kProofClockSkewSeconds = 300;

// Gives the one error shape used here, for example {"error":{"code":"not_found"}}.
QByteArray errorBody(const QString& code) { return protocol::jcsBytes(Json {{"error", {{"code", code.toStdString()}}}}); }

// A relay reply that ends the request with an error answer.
struct Refusal : std::exception {
    // Thrown from a route handler or its helpers and turned by handle() into an answer with this
    // status and errorBody(code). A handler can therefore give up at any depth without passing an
    // error back through its callers.
    Refusal(int status, QString code) : status(status), code(std::move(code)) {}
    int status;
    QString code;
};

// Turns a parse error, or a body that protocol::object() does not take, into a 400 answer, so the
// handlers need no error path of their own for it.
Json parsedBody(const QByteArray& body)
{
    try {
        return protocol::object(protocol::parseBytes(body));
    } catch (const std::exception&) {
        throw Refusal(400, QStringLiteral("invalid_request"));
    }
}

// Counters travel as decimal text, written by decimalText() and read back here. A failed lookup
// and a failed conversion both end as the same 400.
qint64 decimalMember(const Json& object, const char* name)
{
    try {
        return protocol::dec(protocol::member(object, name));
    } catch (const std::exception&) {
        throw Refusal(400, QStringLiteral("invalid_request"));
    }
}

} // namespace

// --- One HTTP connection ---------------------------------------------------------------------

class FakeClipboardRelay::Connection : public QObject {
public:
    // Serves a single request: both paths of read() that reach handle() first cut the socket's
    // signals to this object.
    Connection(FakeClipboardRelay& relay, QTcpSocket* socket)
        : relay_(relay)
        , socket_(socket)
    {
        // The accepted socket starts out as a child of the TCP server; from here it lives and dies
        // with this object, unless handle() gives it to the WebSocket server.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { read(); });
    }

    void respond(int status, const QByteArray& body, const QList<std::pair<QByteArray, QByteArray>>& extra = {},
                 const QByteArray& contentType = "application/json")
    {
        writeHead(status, body.size(), extra, contentType);
        socket_->write(body);
        // Closes after the pending bytes are written, so the answer still arrives whole; drop() is
        // the way to lose it.
        socket_->disconnectFromHost();
    }

    // Takes the length apart from any body, so that a scripted failure can announce more bytes
    // than it goes on to send.
    void writeHead(int status, qint64 length, const QList<std::pair<QByteArray, QByteArray>>& extra = {},
                   const QByteArray& contentType = "application/json")
    {
        HttpHeaderList headers {{"Content-Type", contentType},
                                {"Content-Length", QByteArray::number(length)},
                                {"Connection", "close"}};
        headers.append(extra);
        socket_->write(httpResponseHead(status, headers));
    }

    // Closes at once and discards what is still in the write buffer, so bytes that must reach the
    // client have to be flushed first.
    void drop() { socket_->abort(); }
    QTcpSocket* socket() const { return socket_; }

private:
    // Runs on each readyRead and picks up where the last call stopped: without head_ it waits for
    // a complete head, with head_ it waits for the body.
    void read()
    {
        if (!head_) {
            // Peeks instead of reading, because a WebSocket handshake must still be in the socket
            // when the stream server gets it.
            const QByteArray buffered = socket_->peek(HttpRequestHead::kMaxHeadSize);
            const qsizetype end = buffered.indexOf("\r\n\r\n");
            if (end < 0) {
                // A full window without the blank line means the head is over the limit, and
                // waiting for more would not help since the peek cannot grow.
                if (buffered.size() >= HttpRequestHead::kMaxHeadSize)
                    respond(431, {});
                return;
            }
            // The 4 covers the blank line's own bytes: with the terminator at offset 96, the head
            // is the first 100 bytes.
            auto parsed = HttpRequestHead::parse(buffered.left(end + 4));
            if (!parsed.head) {
                respond(parsed.errorStatus, {});
                return;
            }
            head_ = std::move(parsed.head);
            if (head_->isWebSocketUpgrade()) {
                // The head stays unread: the WebSocket server takes the socket with it.
                disconnect(socket_, nullptr, this, nullptr);
                relay_.handle(*this, requestFromHead({}));
                return;
            }
            // Takes the head out of the buffer, so that bytesAvailable() below counts body bytes
            // alone.
            socket_->read(end + 4);
        }
        // With a length of 500 and 200 bytes buffered this returns, and the next readyRead tries
        // again. A length of 0 passes at once and gives an empty body.
        if (socket_->bytesAvailable() < head_->contentLength)
            return;
        const QByteArray body = socket_->read(head_->contentLength);
        // Bytes that follow the body must not start a second request on this connection.
        disconnect(socket_, nullptr, this, nullptr);
        relay_.handle(*this, requestFromHead(body));
    }

    Request requestFromHead(QByteArray body) const
    {
        Request request;
        request.method = QString::fromLatin1(head_->method);
        request.target = QString::fromLatin1(head_->target);
        const QString path = QString::fromLatin1(head_->path);
        // The prefix is 14 characters long, so "/v2/clipboard/devices/self/disable" becomes
        // "devices/self/disable". Another path keeps its leading slash, matches no route and ends
        // as a 404. The target stays whole, because the proof covers it and pageOf() reads its
        // query.
        request.route = path.startsWith(u"/v2/clipboard/") ? path.mid(14) : path;
        request.body = std::move(body);
        request.headers = head_->headers;
        return request;
    }

    FakeClipboardRelay& relay_;
    QTcpSocket* socket_;
    // Empty until a whole head has been parsed; this is what tells read() which half of the
    // request it is waiting for.
    std::optional<HttpRequestHead> head_;
};

// --- Failures and requests -------------------------------------------------------------------

FakeClipboardRelay::Failure FakeClipboardRelay::Failure::of(Kind kind)
{
    Failure failure;
    failure.kind = kind;
    return failure;
}

// Has the same body shape as the relay's own refusals, so the client handles both alike.
FakeClipboardRelay::Failure FakeClipboardRelay::Failure::answer(int status, const QString& code)
{
    return raw(status, errorBody(code));
}

// Sends the body untouched, which also allows one that is not valid JSON.
FakeClipboardRelay::Failure FakeClipboardRelay::Failure::raw(int status, QByteArray body)
{
    Failure failure = of(Kind::Status);
    failure.status = status;
    failure.body = std::move(body);
    return failure;
}

FakeClipboardRelay::Failure FakeClipboardRelay::Failure::redirect(int status)
{
    Failure failure = raw(status, errorBody(QStringLiteral("moved")));
    // Set after raw() has filled in the rest; this kind is what makes handle() add the Location
    // header.
    failure.kind = Kind::Redirect;
    return failure;
}

// Starts a 200 answer that stays unfinished. With 100 announced and 10 bytes given, the client
// waits for the other 90; with no announced size the bytes go out as one chunk and the closing
// chunk is left out.
FakeClipboardRelay::Failure FakeClipboardRelay::Failure::stallBody(std::optional<qint64> announced, QByteArray sent)
{
    Failure failure = of(Kind::StallBody);
    failure.status = 200;
    failure.size = announced.value_or(0);
    failure.chunked = !announced;
    failure.body = std::move(sent);
    return failure;
}

// Keeps just the size; handle() creates the filler bytes when the failure is used, so a queued
// entry stays small.
FakeClipboardRelay::Failure FakeClipboardRelay::Failure::largeBody(qint64 size)
{
    Failure failure = of(Kind::LargeBody);
    failure.status = 200;
    failure.size = size;
    return failure;
}

// Compares names exactly and returns the first match, so callers must pass the lower-case form. A
// missing header gives nullopt, which differs from one with an empty value.
std::optional<QByteArray> FakeClipboardRelay::Request::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return std::nullopt;
}

FakeClipboardRelay::FakeClipboardRelay(const Clock& clock, const ClipboardCryptoService& crypto, QString accountId)
    : clock_(clock)
    , crypto_(crypto)
    , accountId_(std::move(accountId))
    , streams_(QStringLiteral("fake clipboard relay"), QWebSocketServer::NonSecureMode)
{
    connect(&server_, &QTcpServer::newConnection, this, &FakeClipboardRelay::onNewConnection);
    connect(&streams_, &QWebSocketServer::newConnection, this, &FakeClipboardRelay::onStreamConnected);
    // Port 0 lets the system pick a free one, which address() reports. The stream server does not
    // listen itself: its sockets come from handle(), so both protocols share this port.
    server_.listen(QHostAddress::LocalHost, 0);
}

FakeClipboardRelay::~FakeClipboardRelay()
{
    // The WebSockets are children of this object and are deleted after its members are gone. A
    // disconnected signal at that point would run the handler that edits streamSockets_, so the
    // connections are cut first.
    for (Stream& stream : streamSockets_)
        stream.socket->disconnect(this);
    // A finished handshake hands the socket to its QWebSocket; the WebSocket server never frees
    // one still in its handshake.
    for (const QPointer<QTcpSocket>& socket : handedToStreams_)
        if (socket && !socket->parent())
            delete socket.data();
}

QUrl FakeClipboardRelay::address() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

// Queues one single-use entry per wanted failure: times = 3 adds three, and 0 adds none. An empty
// prefix matches every route of that method.
void FakeClipboardRelay::failNext(const QString& method, const QString& routePrefix, Failure failure, int times)
{
    for (int i = 0; i < times; ++i)
        failures_.emplace_back(method, routePrefix, failure);
}

// Returns copies, in order of arrival. Requests with a bad proof or a scripted failure are among
// them, because handle() records before it decides.
std::vector<FakeClipboardRelay::Request> FakeClipboardRelay::requestsTo(const QString& method,
                                                                         const QString& routePrefix) const
{
    std::vector<Request> matching;
    for (const Request& request : requests_)
        if (request.method == method && request.route.startsWith(routePrefix))
            matching.push_back(request);
    return matching;
}

// Whole seconds, rounded down: 1999 ms counts as 1. Proof times, device times and challenge expiry
// all use this clock, so a test can move them together.
qint64 FakeClipboardRelay::now() const { return clock_.nowMs() / 1000; }

void FakeClipboardRelay::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied until it returns
    // null.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connectionsAccepted_;
        connections_.push_back(std::make_unique<Connection>(*this, socket));
    }
}

// Takes the oldest entry that matches, not simply the front one, so failures queued for other
// routes stay in place for their own requests.
std::optional<FakeClipboardRelay::Failure> FakeClipboardRelay::takeFailure(const Request& request)
{
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        const auto& [method, prefix, failure] = *it;
        if (method == request.method && request.route.startsWith(prefix)) {
            // The bound name refers into the queue entry, so the copy has to be made before the
            // erase.
            Failure taken = failure;
            failures_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

// Returns an empty text for an accepted proof and otherwise the reason, which a test can read in
// the recorded request. It fills in request.proof and request.deviceId along the way, so they may
// be set even when a later check refuses the request.
QString FakeClipboardRelay::checkProof(Request& request) const
{
    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    // "Bearer " has 7 characters, so a header with nothing after it counts as having no token.
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
        return QStringLiteral("no bearer token");
    const QString token = QString::fromUtf8(authorization.mid(7));
    // Unless a required token is set, any token passes here; the proof must still carry its hash.
    if (!requiredToken_.isEmpty() && token != requiredToken_)
        return QStringLiteral("wrong bearer token");
    try {
        const Json proof = protocol::parseBytes(
            protocol::unb64(QString::fromLatin1(request.header("x-clipboard-proof").value_or(QByteArray()))));
        protocol::fields(proof, "payload,signature");
        const Json& payload = proof.at("payload");
        // Stored before the checks that follow, so that a refused payload can be inspected too.
        request.proof = payload;
        protocol::fields(payload, "domain,audience,origin,account_id,device_id,token_sha256,method,target,"
                                  "body_sha256,issued_at,nonce");
        request.deviceId = protocol::str(payload.at("device_id"));
        const auto is = [&](const char* name, const QString& expected) {
            return protocol::equalsText(payload.at(name), expected.toStdString());
        };
        // The domain label keeps signatures apart by use: an answer to a stream challenge is
        // checked against a different label.
        if (!is("domain", QLatin1String(labels::kClipboardHttpProof)) || !is("audience", QStringLiteral("tavlimo-clipboard")))
            return QStringLiteral("proof domain");
        if (!is("origin", originText()) || !is("account_id", accountId_))
            return QStringLiteral("proof scope");
        // The target includes the query, so a proof signed for one inbox cursor does not fit a
        // request for another.
        if (!is("method", request.method) || !is("target", request.target))
            return QStringLiteral("proof target");
        if (!is("token_sha256", crypto_.hash(token.toUtf8())))
            return QStringLiteral("token hash");
        // For a stream upgrade the body is empty, and the proof must carry the hash of zero bytes.
        if (!is("body_sha256", crypto_.hash(request.body)))
            return QStringLiteral("body hash");
        if (std::abs(protocol::dec(payload.at("issued_at")) - now()) > kProofClockSkewSeconds)
            return QStringLiteral("proof time");
        const std::string nonce = payload.at("nonce").get<std::string>();
        // Looked up here but stored after the signature check, so a proof that fails on the way
        // does not use up its nonce.
        if (seenNonces_.count(nonce))
            return QStringLiteral("nonce replay");
        const Device* known = device(request.deviceId);
        const std::optional<QByteArray> candidateKey = request.header("x-clipboard-public-key");
        // A listed device is held to its stored key, whatever the header says. The header's key
        // counts just for a device not listed yet, which is how a first devices/enable can be
        // verified.
        const QString key = known ? known->signingKey : QString::fromLatin1(candidateKey.value_or(QByteArray()));
        if (key.isEmpty())
            return QStringLiteral("unknown device");
        crypto_.verifySigned(proof, key);
        // The method is const, yet an accepted proof must leave its nonce behind, or the replay
        // check above would have nothing to find.
        const_cast<std::set<std::string>&>(seenNonces_).insert(nonce);
    } catch (const std::exception& error) {
        // Failures thrown by the parsing, field and signature helpers become an ordinary
        // rejection, which handle() answers with a 401.
        return QStringLiteral("malformed proof: ") + QString::fromUtf8(error.what());
    }
    return {};
}

// The order matters: the proof is checked and the request recorded before a scripted failure is
// looked up. A test thus sees the verdict on requests that were made to fail, and their nonces are
// spent, so a retry needs a fresh proof.
void FakeClipboardRelay::handle(Connection& connection, Request request)
{
    request.rejection = checkProof(request);
    requests_.push_back(request);
    // Refers into requests_, so nothing below may add a request while it is in use.
    const Request& recorded = requests_.back();
    QTcpSocket* socket = connection.socket();

    if (const std::optional<Failure> failure = takeFailure(recorded)) {
        switch (failure->kind) {
        case Failure::Kind::Status:
            connection.respond(failure->status, failure->body);
            return;
        case Failure::Kind::Redirect:
            connection.respond(failure->status, failure->body,
                               {{"Location", address().toString().toLatin1() + "/v2/clipboard/elsewhere"}});
            return;
        case Failure::Kind::Drop:
            connection.drop();
            return;
        case Failure::Kind::BreakBody:
            // Promises 100 bytes and sends 11, so the connection breaks in the middle of the body.
            connection.writeHead(200, 100);
            socket->write("{\"partial\":");
            // Without this, the abort in drop() could discard the head and the partial body before
            // they leave.
            socket->flush();
            connection.drop();
            return;
        // Nothing is sent and the socket stays open, so the client has to give up by its own
        // timeout.
        case Failure::Kind::Stall:
            return;
        case Failure::Kind::StallBody:
            if (failure->chunked) {
                socket->write(httpResponseHead(200, {{"Content-Type", "application/octet-stream"},
                                                     {"Transfer-Encoding", "chunked"},
                                                     {"Connection", "close"}}));
                // The chunk size is hexadecimal: 26 bytes are announced as "1a". The body given
                // must not be empty in this form, since a chunk of size 0 ends a chunked reply.
                socket->write(QByteArray::number(failure->body.size(), 16) + "\r\n" + failure->body + "\r\n");
            } else {
                connection.writeHead(200, failure->size);
                socket->write(failure->body);
            }
            return;
        case Failure::Kind::LargeBody:
            // Unlike the stalled and broken bodies, this one is complete and its length is true;
            // its size is what the client has to deal with.
            connection.writeHead(200, failure->size, {}, "application/octet-stream");
            socket->write(QByteArray(failure->size, 'x'));
            socket->disconnectFromHost();
            return;
        }
    }

    // The client gets the same code for each kind of bad proof; the precise reason stays in the
    // recorded request.
    if (!recorded.rejection.isEmpty()) {
        connection.respond(401, errorBody(QStringLiteral("proof_invalid")));
        return;
    }
    // Stops a revoked device on all routes, devices/enable included. Unlisted and disabled devices
    // go on, since they need that route to join or come back.
    if (const Device* sender = device(recorded.deviceId); sender && sender->status == u"revoked") {
        connection.respond(403, errorBody(QStringLiteral("device_revoked")));
        return;
    }
    if (recorded.route == u"stream") {
        // The WebSocket server reads the handshake that is still waiting in the socket.
        pendingStreamDevices_.push_back(recorded.deviceId);
        // Released from the Connection, whose end would otherwise delete the socket under the
        // WebSocket server. The list entry lets the destructor find it if the handshake does not
        // finish.
        socket->setParent(nullptr);
        handedToStreams_.emplace_back(socket);
        streams_.handleConnection(socket);
        return;
    }
    Answer answer;
    try {
        answer = route(recorded);
    } catch (const Refusal& refusal) {
        answer = Answer {refusal.status, errorBody(refusal.code)};
    }
    // A blob chunk goes out as plain bytes, but a refusal on the same route is still JSON.
    const bool raw = recorded.route.startsWith(u"blobs/") && answer.status == 200;
    connection.respond(answer.status, answer.body, {}, raw ? "application/octet-stream" : "application/json");
}

// --- Routes ----------------------------------------------------------------------------------

FakeClipboardRelay::Answer FakeClipboardRelay::route(const Request& request)
{
    const QStringList parts = request.route.split(u'/');
    const QString& method = request.method;
    const auto ok = [](const Json& reply) { return Answer {200, protocol::jcsBytes(reply)}; };
    if (request.route == u"key-envelope" && method == u"GET")
        return getKeyEnvelope(request);
    if (request.route == u"key-envelope" && method == u"PUT")
        return putKeyEnvelope(request);
    if (request.route == u"devices/enable" && method == u"POST")
        return enableDevice(request);
    if (request.route == u"devices/self/disable" && method == u"POST")
        return disableDevice(request);
    if (parts.size() == 3 && parts[0] == u"devices" && parts[2] == u"revoke" && method == u"POST")
        return revokeDevice(request, parts[1]);
    if (request.route == u"devices" && method == u"GET")
        return ok(deviceList());
    if (request.route == u"security-events" && method == u"GET")
        return securityPage(request);
    if (request.route == u"inbox" && method == u"GET")
        return inboxPage(request);
    if (request.route == u"events" && method == u"POST")
        return postEvent(request);
    if (request.route == u"deletions" && method == u"POST")
        return postDeletion(request);
    if (request.route == u"uploads" && method == u"POST")
        return createUpload(request);
    if (parts.size() == 4 && parts[0] == u"uploads" && parts[2] == u"chunks" && method == u"PUT")
        return putChunk(request, parts[1], parts[3].toInt());
    if (parts.size() == 3 && parts[0] == u"uploads" && parts[2] == u"complete" && method == u"POST")
        return completeUpload(parts[1]);
    if (parts.size() == 4 && parts[0] == u"blobs" && parts[2] == u"chunks" && method == u"GET")
        return getBlobChunk(parts[1], parts[3].toInt());
    throw Refusal(404, QStringLiteral("not_found"));
}

// Built from the present state, so handlers that change keys must call it after the change for the
// client to see the new numbers.
Json FakeClipboardRelay::keyState() const
{
    return Json {{"generation_id", decimalText(generation_)}, {"key_epoch", decimalText(epoch_)},
                 {"registry_version", decimalText(registryVersion_)}, {"rotation_required", rotationRequired_},
                 {"user_key_id", userKeyId_.toStdString()}, {"envelopes", envelopes_}};
}

FakeClipboardRelay::Answer FakeClipboardRelay::getKeyEnvelope(const Request&)
{
    return Answer {200, protocol::jcsBytes(keyState())};
}

// Moves the keys forward if the caller knew the current state. It returns false for stale
// expectations, which callers answer with 409, and throws a 400 when the envelope itself names the
// wrong numbers. From generation 1, epoch 3 with a step of 1, the envelope must say 1 and 4, or 2
// and 4 for a new generation: the epoch counts on and does not restart.
bool FakeClipboardRelay::applyRotation(const Json& rotation, qint64 expectedGeneration, qint64 epochStep,
                                       bool newGeneration)
{
    if (decimalMember(rotation, "expected_generation_id") != generation_
        || decimalMember(rotation, "expected_key_epoch") != epoch_ || generation_ != expectedGeneration)
        return false;
    const Json& envelope = protocol::member(rotation, "envelope");
    const qint64 generation = newGeneration ? generation_ + 1 : generation_;
    if (decimalMember(envelope, "generation_id") != generation || decimalMember(envelope, "key_epoch") != epoch_ + epochStep)
        throw Refusal(400, QStringLiteral("invalid_envelope"));
    // A new generation has a new user key, so the old envelopes are dropped. Within a generation
    // they stay, and the new one is added after them.
    if (newGeneration) {
        envelopes_ = Json::array();
        userKeyId_ = protocol::str(protocol::member(envelope, "user_key_id"));
    }
    generation_ = generation;
    epoch_ += epochStep;
    envelopes_.push_back(envelope);
    // A rotation normally meets the demand; with rotationSticky_ set, the relay goes on asking for
    // another.
    rotationRequired_ = rotationSticky_;
    return true;
}

FakeClipboardRelay::Answer FakeClipboardRelay::putKeyEnvelope(const Request& request)
{
    const Json body = parsedBody(request.body);
    // Generation 0 means that no key exists yet, so there is nothing to rotate. The epoch goes up
    // by one within the same generation.
    if (generation_ == 0 || !applyRotation(body, generation_, 1, false))
        throw Refusal(409, QStringLiteral("key_envelope_conflict"));
    // The sender is left out, as it gets the new state in the reply.
    notifyOthers(request.deviceId, QStringLiteral("keys_changed"));
    return Answer {200, protocol::jcsBytes(keyState())};
}

FakeClipboardRelay::Answer FakeClipboardRelay::enableDevice(const Request& request)
{
    const Json body = parsedBody(request.body);
    const Json& certificate = protocol::member(body, "certificate");
    const Json& payload = protocol::member(certificate, "payload");
    const QString certifiedKey = protocol::str(protocol::member(payload, "signing_public_key"));
    const QString presentedKey = QString::fromLatin1(request.header("x-clipboard-public-key").value_or(QByteArray()));
    // The certificate must name the device and key presented with the request. For a device not
    // listed yet, checkProof() verified the signature with that same header key, so the sender
    // holds the key being certified.
    if (protocol::str(protocol::member(payload, "device_id")) != request.deviceId || certifiedKey != presentedKey)
        throw Refusal(400, QStringLiteral("certificate_mismatch"));

    // Left out by a device that joins the present generation. "create" is accepted at generation 0
    // alone; another operation replaces the existing generation and is logged as a reset.
    if (const auto operation = body.find("key_envelope"); operation != body.end()) {
        const QString kind = protocol::str(protocol::member(*operation, "operation"));
        const bool create = kind == u"create";
        if (create && generation_ != 0)
            throw Refusal(409, QStringLiteral("key_envelope_conflict"));
        if (!applyRotation(*operation, generation_, 1, true))
            throw Refusal(409, QStringLiteral("key_envelope_conflict"));
        if (!create)
            addSecurityEvent(QStringLiteral("generation_reset"), {}, request.deviceId);
    }

    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.deviceId == request.deviceId; });
    // A device that comes back keeps its inbox, its tail and its first enabledAt; the fields below
    // are renewed in both cases.
    if (it == devices_.end()) {
        devices_.emplace_back();
        // Adding an entry can invalidate iterators, so the new one is looked up afresh.
        it = std::prev(devices_.end());
        it->deviceId = request.deviceId;
        it->enabledAt = now();
    }
    it->certificate = certificate;
    it->label = body.value("label", Json(nullptr));
    it->status = QStringLiteral("enabled");
    it->signingKey = certifiedKey;
    it->generation = generation_;
    it->statusChangedAt = now();
    ++registryVersion_;
    addSecurityEvent(QStringLiteral("device_enabled"), request.deviceId, request.deviceId);
    notifyOthers(request.deviceId, QStringLiteral("devices_changed"));
    // The inbox is to be read from its current end: a device that returns with its tail at 5
    // starts after item 5.
    const Json reply = {{"device", deviceJson(*it)}, {"start_cursor", decimalText(it->inboxTail)}, {"state", keyState()}};
    return Answer {200, protocol::jcsBytes(reply)};
}

// Leaves the keys alone and writes no security event, unlike a revocation. The entry stays in the
// list, but fanOut() skips it until it is enabled again.
FakeClipboardRelay::Answer FakeClipboardRelay::disableDevice(const Request& request)
{
    for (Device& entry : devices_)
        if (entry.deviceId == request.deviceId) {
            entry.status = QStringLiteral("disabled");
            entry.statusChangedAt = now();
            ++registryVersion_;
            notifyOthers(request.deviceId, QStringLiteral("devices_changed"));
            return Answer {200, protocol::jcsBytes(Json {{"registry_version", decimalText(registryVersion_)}})};
        }
    throw Refusal(404, QStringLiteral("not_found"));
}

FakeClipboardRelay::Answer FakeClipboardRelay::revokeDevice(const Request& request, const QString& deviceId)
{
    const Json body = parsedBody(request.body);
    auto target = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.deviceId == deviceId; });
    if (target == devices_.end())
        throw Refusal(404, QStringLiteral("not_found"));
    // The caller must have acted on the current device list: if another device joined in between,
    // the version is 5 here against an expected 4, and the request is refused.
    if (decimalMember(body, "expected_registry_version") != registryVersion_)
        throw Refusal(409, QStringLiteral("registry_conflict"));
    // Rotates before the status changes, so a conflict leaves the device as it was.
    if (!applyRotation(protocol::member(body, "rotation"), generation_, 1, false))
        throw Refusal(409, QStringLiteral("key_envelope_conflict"));
    target->status = QStringLiteral("revoked");
    target->statusChangedAt = now();
    ++registryVersion_;
    addSecurityEvent(QStringLiteral("device_revoked"), deviceId, request.deviceId);
    notifyOthers(request.deviceId, QStringLiteral("devices_changed"));
    notifyOthers(request.deviceId, QStringLiteral("keys_changed"));
    return Answer {200, protocol::jcsBytes(Json {{"registry_version", decimalText(registryVersion_)}, {"state", keyState()}})};
}

Json FakeClipboardRelay::deviceJson(const Device& entry) const
{
    return Json {{"device_id", entry.deviceId.toStdString()},
                 {"generation_id", decimalText(entry.generation)},
                 {"certificate", entry.certificate},
                 {"label", entry.label},
                 {"status", entry.status.toStdString()},
                 {"enabled_at", decimalText(entry.enabledAt)},
                 {"status_changed_at", decimalText(entry.statusChangedAt)},
                 {"last_active_at", entry.lastActiveAt ? Json(decimalText(*entry.lastActiveAt)) : Json(nullptr)}};
}

Json FakeClipboardRelay::deviceList() const
{
    Json entries = Json::array();
    for (const Device& entry : devices_)
        entries.push_back(deviceJson(entry));
    return Json {{"generation_id", decimalText(generation_)}, {"registry_version", decimalText(registryVersion_)},
                 {"devices", std::move(entries)}};
}

// Returns null for an unknown id. The pointer leads into devices_, so it must not be kept while
// entries are added.
const FakeClipboardRelay::Device* FakeClipboardRelay::device(const QString& deviceId) const
{
    for (const Device& entry : devices_)
        if (entry.deviceId == deviceId)
            return &entry;
    return nullptr;
}

// Returns the items after the cursor. With items 1 to 5, a cursor of 2 and a page size of 2, it
// gives 3 and 4, next 4 and more = true. A missing or unreadable cursor counts as 0, the start of
// the log.
FakeClipboardRelay::Page FakeClipboardRelay::pageOf(const std::vector<Json>& log, const Request& request) const
{
    const qint64 cursor = QUrlQuery(QUrl(request.target).query()).queryItemValue(QStringLiteral("cursor")).toLongLong();
    // next begins at the caller's own cursor, so an empty page leaves its place unchanged.
    Page page {Json::array(), cursor, false};
    for (const Json& item : log) {
        const qint64 position = protocol::dec(item.at("cursor"));
        if (position <= cursor)
            continue;
        // Checked when one more item is at hand, so a page that ends exactly with the log does not
        // claim there is more.
        if (static_cast<int>(page.items.size()) == pageSize_) {
            page.more = true;
            break;
        }
        page.next = position;
        page.items.push_back(item);
    }
    return page;
}

FakeClipboardRelay::Answer FakeClipboardRelay::securityPage(const Request& request)
{
    const Page page = pageOf(security_, request);
    return Answer {200, protocol::jcsBytes(Json {{"items", page.items}, {"next_cursor", decimalText(page.next)},
                                                 {"has_more", page.more}})};
}

FakeClipboardRelay::Answer FakeClipboardRelay::inboxPage(const Request& request)
{
    const Device* reader = device(request.deviceId);
    // A device that is not in the list gets an empty page, not an error.
    const Page page = pageOf(reader ? reader->inbox : std::vector<Json>(), request);
    // The key, registry and security counters come along, so that one read of the inbox also shows
    // whether any of those moved.
    return Answer {200, protocol::jcsBytes(Json {{"items", page.items}, {"next_cursor", decimalText(page.next)},
                                                 {"has_more", page.more},
                                                 {"generation_id", decimalText(generation_)},
                                                 {"key_epoch", decimalText(epoch_)},
                                                 {"registry_version", decimalText(registryVersion_)},
                                                 {"security_cursor", decimalText(securityCursor())}})};
}

FakeClipboardRelay::Answer FakeClipboardRelay::postEvent(const Request& request)
{
    const Json event = parsedBody(request.body);
    const Json& payload = protocol::member(event, "payload");
    // The event must name the device whose proof was accepted, so one device cannot post as
    // another.
    if (protocol::str(protocol::member(payload, "device_id")) != request.deviceId)
        throw Refusal(403, QStringLiteral("sender_mismatch"));
    // While a rotation is due, no event is taken under the old key, not even a repeated one.
    if (rotationRequired_)
        throw Refusal(409, QStringLiteral("rotation_required"));
    if (decimalMember(payload, "generation_id") != generation_ || decimalMember(payload, "key_epoch") != epoch_)
        throw Refusal(409, QStringLiteral("key_epoch_stale"));
    const std::string eventId = protocol::str(protocol::member(payload, "event_id")).toStdString();
    // Posting the same id again gets the same acknowledgement, but the first event is kept and
    // nothing is delivered twice. This lets a client retry after a lost reply.
    if (!events_.count(eventId)) {
        events_[eventId] = event;
        fanOut(Json {{"kind", "event"}, {"status", "available"}, {"event", event}},
               QStringLiteral("inbox_changed"));
    }
    return Answer {200, protocol::jcsBytes(Json {{"durable_ack", true}, {"event_id", eventId}})};
}

FakeClipboardRelay::Answer FakeClipboardRelay::postDeletion(const Request& request)
{
    const Json deletion = parsedBody(request.body);
    // All ids are checked before anything is sent, so one unknown id refuses the whole deletion.
    for (const Json& id : protocol::member(protocol::member(deletion, "payload"), "event_ids"))
        if (!id.is_string() || !events_.count(id.get<std::string>()))
            throw Refusal(404, QStringLiteral("not_found"));
    // The deletion is an inbox item of its own; the event items delivered earlier stay in the log.
    fanOut(Json {{"kind", "deletion"}, {"status", "available"}, {"deletion", deletion}},
           QStringLiteral("inbox_changed"));
    return Answer {200, QByteArrayLiteral("{}")};
}

FakeClipboardRelay::Answer FakeClipboardRelay::createUpload(const Request& request)
{
    const Json body = parsedBody(request.body);
    const QString uploadId = crypto_.randomId(16);
    // The description is stored as sent and is held against the chunks in completeUpload().
    uploads_[uploadId] = Upload {body, {}};
    return Answer {200, protocol::jcsBytes(Json {{"upload_id", uploadId.toStdString()}})};
}

FakeClipboardRelay::Answer FakeClipboardRelay::putChunk(const Request& request, const QString& uploadId, int index)
{
    auto upload = uploads_.find(uploadId);
    if (upload == uploads_.end())
        throw Refusal(404, QStringLiteral("not_found"));
    // Kept by index, so chunks may arrive in any order, and sending one again replaces it.
    upload->second.chunks[index] = request.body;
    return Answer {200, QByteArrayLiteral("{}")};
}

FakeClipboardRelay::Answer FakeClipboardRelay::completeUpload(const QString& uploadId)
{
    auto upload = uploads_.find(uploadId);
    if (upload == uploads_.end())
        throw Refusal(404, QStringLiteral("not_found"));
    const Json& described = upload->second.request;
    std::vector<QByteArray> chunks;
    QByteArray all;
    for (const auto& [index, bytes] : upload->second.chunks) {
        // Indexes must run from 0 without a gap: with 0 and 2 stored, 2 does not equal the count
        // of 1, and the upload is refused.
        if (index != static_cast<int>(chunks.size()))
            throw Refusal(400, QStringLiteral("upload_incomplete"));
        chunks.push_back(bytes);
        all += bytes;
    }
    // A missing last chunk leaves no gap, so the count has to catch it; size and hash then cover
    // the joined bytes. A refused upload stays stored, and the client can send what is missing and
    // complete it again.
    if (static_cast<qint64>(chunks.size()) != decimalMember(described, "chunk_count")
        || all.size() != decimalMember(described, "ciphertext_bytes")
        || !protocol::equalsText(protocol::member(described, "ciphertext_sha256"), crypto_.hash(all).toStdString()))
        throw Refusal(400, QStringLiteral("upload_incomplete"));
    blobs_[protocol::str(protocol::member(described, "attachment_id"))] = std::move(chunks);
    // Comes last because described refers into this entry. Completing the same upload a second
    // time gives a 404.
    uploads_.erase(upload);
    return Answer {200, QByteArrayLiteral("{}")};
}

FakeClipboardRelay::Answer FakeClipboardRelay::getBlobChunk(const QString& attachmentId, int index)
{
    const std::optional<QByteArray> chunk = blobChunk(attachmentId, index);
    if (!chunk)
        throw Refusal(404, QStringLiteral("not_found"));
    return Answer {200, *chunk};
}

std::optional<QByteArray> FakeClipboardRelay::blobChunk(const QString& attachmentId, int index) const
{
    const auto blob = blobs_.find(attachmentId);
    // The bounds are checked here, for a negative index too, since the number comes straight from
    // the request path.
    if (blob == blobs_.end() || index < 0 || index >= static_cast<int>(blob->second.size()))
        return std::nullopt;
    return blob->second[static_cast<std::size_t>(index)];
}

// Lists a device directly, without a request. Unlike enableDevice(), it does not raise the
// registry version, log an event or notify anyone, so a test can set up its starting state
// quietly.
void FakeClipboardRelay::admitDevice(const QString& deviceId, const QString& signingKey, Json certificate)
{
    Device entry;
    entry.deviceId = deviceId;
    entry.status = QStringLiteral("enabled");
    entry.signingKey = signingKey;
    entry.certificate = std::move(certificate);
    entry.generation = generation_;
    entry.enabledAt = entry.statusChangedAt = now();
    devices_.push_back(std::move(entry));
}

// Acts like a change made elsewhere: the version goes up and the other devices are told, but the
// keys and the security log stay as they are. An unknown id changes nothing.
void FakeClipboardRelay::setDeviceStatus(const QString& deviceId, const QString& status)
{
    for (Device& entry : devices_)
        if (entry.deviceId == deviceId) {
            entry.status = status;
            entry.statusChangedAt = now();
            ++registryVersion_;
            notifyOthers(deviceId, QStringLiteral("devices_changed"));
        }
}

// Takes the item by value, because each inbox stamps its own cursor: with the tail at 4 the item
// gets 5, and 5 is returned. The result is 0 for an unknown device.
qint64 FakeClipboardRelay::enqueue(const QString& deviceId, Json item)
{
    for (Device& entry : devices_)
        if (entry.deviceId == deviceId) {
            item["cursor"] = decimalText(++entry.inboxTail);
            entry.inbox.push_back(std::move(item));
            return entry.inboxTail;
        }
    return 0;
}

void FakeClipboardRelay::fanOut(const Json& item, const QString& notice)
{
    // The sender's own inbox gets it too: that is how its history shows what it sent.
    for (const Device& entry : devices_)
        if (entry.status == u"enabled") {
            // Stored before the notice goes out, so a client that reads its inbox on the notice
            // finds the item.
            enqueue(entry.deviceId, item);
            notify(entry.deviceId, notice);
        }
}

// Skips just the sender; the status of the other devices is not looked at, unlike in fanOut().
void FakeClipboardRelay::notifyOthers(const QString& sender, const QString& type)
{
    for (const Device& entry : devices_)
        if (entry.deviceId != sender)
            notify(entry.deviceId, type);
}

qint64 FakeClipboardRelay::securityCursor() const
{
    return security_.empty() ? 0 : protocol::dec(security_.back().at("cursor"));
}

// Numbers the entry one above the last, so the log counts 1, 2, 3 and pageOf() can use the same
// cursors.
void FakeClipboardRelay::addSecurityEvent(const QString& type, const QString& subject, const QString& actor)
{
    security_.push_back(Json {{"cursor", decimalText(securityCursor() + 1)},
                              {"type", type.toStdString()},
                              {"subject_device_id", subject.toStdString()},
                              {"actor_device_id", actor.toStdString()},
                              {"created_at", decimalText(now())}});
}

// --- Notification stream -----------------------------------------------------------------------

void FakeClipboardRelay::onStreamConnected()
{
    while (QWebSocket* socket = streams_.nextPendingConnection()) {
        ++streamsOpened_;
        // The WebSocket does not say which device proved itself at the upgrade, so ids are matched
        // to streams in the order handle() queued them.
        Stream stream {socket, pendingStreamDevices_.empty() ? QString() : pendingStreamDevices_.front(), {}, false};
        if (!pendingStreamDevices_.empty())
            pendingStreamDevices_.pop_front();
        // Kept with the stream, since the answer must repeat these exact values.
        stream.challenge = Json {{"type", "challenge"},
                                 {"connection_id", crypto_.randomId(12).toStdString()},
                                 {"challenge", crypto_.randomId().toStdString()},
                                 {"expires_at", decimalText(now() + challengeLifetime_)}};
        socket->setParent(this);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& frame) { onStreamFrame(socket, frame); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            std::erase_if(streamSockets_, [socket](const Stream& s) { return s.socket == socket; });
            // Runs inside a signal of this very socket, so it must not be deleted on the spot.
            socket->deleteLater();
        });
        // Must come before the push below, which moves the challenge out of the local stream.
        socket->sendTextMessage(protocol::jcs(stream.challenge));
        streamSockets_.push_back(std::move(stream));
    }
}

// Takes a single answer per stream: a valid one makes it ready and a bad one closes it. Frames
// that arrive on a ready stream are ignored.
void FakeClipboardRelay::onStreamFrame(QWebSocket* socket, const QString& frame)
{
    auto stream = std::find_if(streamSockets_.begin(), streamSockets_.end(), [socket](const Stream& s) { return s.socket == socket; });
    if (stream == streamSockets_.end() || stream->ready)
        return;
    try {
        const Json answer = StrictJson(frame).parse();
        const Device* sender = device(stream->deviceId);
        // The upgrade may have been proved with a key from the header; here the device must be in
        // the list, and its stored key decides.
        protocol::check(sender != nullptr, "unknown device");
        crypto_.verifySigned(answer, sender->signingKey);
        const Json& payload = answer.at("payload");
        protocol::fields(payload, "domain,audience,origin,account_id,device_id,connection_id,challenge,expires_at");
        // The id and challenge are compared with those of this stream, so an answer signed for
        // another connection fails. The expiry is strict: a challenge that expires at 130 can be
        // answered up to 129.
        const bool matches = protocol::equalsText(payload.at("domain"), labels::kClipboardStream)
            && protocol::equalsText(payload.at("audience"), "tavlimo-clipboard")
            && protocol::equalsText(payload.at("origin"), originText().toStdString())
            && protocol::equalsText(payload.at("account_id"), accountId_.toStdString())
            && protocol::equalsText(payload.at("device_id"), stream->deviceId.toStdString())
            && payload.at("connection_id") == stream->challenge.at("connection_id")
            && payload.at("challenge") == stream->challenge.at("challenge")
            && payload.at("expires_at") == stream->challenge.at("expires_at")
            && protocol::dec(payload.at("expires_at")) > now();
        protocol::check(matches, "stream answer");
    } catch (const std::exception&) {
        // Closing leads to the disconnected handler, which takes the stream out of the list.
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    stream->ready = true;
    socket->sendTextMessage(QStringLiteral(R"({"type":"ready"})"));
}

// An empty id selects the ready streams of all devices. Streams that still owe their answer are
// left out, so they get no notices.
QList<QWebSocket*> FakeClipboardRelay::readyStreams(const QString& deviceId) const
{
    QList<QWebSocket*> sockets;
    for (const Stream& stream : streamSockets_)
        if (stream.ready && (deviceId.isEmpty() || stream.deviceId == deviceId))
            sockets.append(stream.socket);
    return sockets;
}

// Sends the type alone; the client fetches the details over HTTP. A device without a ready stream
// misses the notice, but what was put in its inbox is still there to read.
void FakeClipboardRelay::notify(const QString& deviceId, const QString& type)
{
    for (QWebSocket* socket : readyStreams(deviceId))
        socket->sendTextMessage(protocol::jcs(Json {{"type", type.toStdString()}}));
}

} // namespace tavlimo::test
