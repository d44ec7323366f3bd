/*
 * Checks the objects a device signs to prove who it is or to ask for deletion: the proof sent with
 * an HTTP request, the answer to a stream challenge, and the deletion list. The fixture makes a
 * fresh key pair and builds a good object, and each test then varies one input or payload field.
 * Proofs are checked at both ends, as the signed payload and as the header text that carries it.
 * Refusals are matched by their message, so the table entries also fix which rule reports an
 * input.
 */
#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_deletion.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_request_proofs.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

const QString kAccount = QStringLiteral("acct_1");
const QString kOrigin = QStringLiteral("https://clipboard.example");
// The 999 milliseconds tell cutting from rounding: the proof must say 1740000000, where rounding
// would give 1740000001.
const QDateTime kIssued = QDateTime::fromMSecsSinceEpoch(1'740'000'000'999, Qt::UTC);

class SignedControlObjects : public ::testing::Test {
protected:
    // Comes first because the proofs and the key pair are both built with it.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    ClipboardRequestProofs proofs {*crypto};
    std::unique_ptr<SigningKeyPair> keys = SigningKeyPair::fromSeed(crypto->random(32));

    // The defaults form a valid request, so a test passes only what it varies. Account, device,
    // time and token are fixed.
    Json proof(const QString& method = QStringLiteral("POST"), const QString& origin = kOrigin,
               const QString& target = QStringLiteral("/v2/clipboard/events"), const QByteArray& body = "{}") const
    {
        return proofs.httpProof(kAccount, body, QStringLiteral("dev_A"), method, kIssued, origin, target, *keys,
                                QStringLiteral("bearer-token"));
    }

    // Signs any list it is given, good or bad, and leaves the judging to validateDeletion. The
    // sequence is a decimal string because canonical JSON refuses numbers.
    Json deletion(Json eventIds) const
    {
        return crypto->sign(Json {{"domain", labels::kClipboardDeletion},
                                  {"account_id", kAccount.toStdString()},
                                  {"origin", kOrigin.toStdString()},
                                  {"control_id", crypto->randomId().toStdString()},
                                  {"control_seq", "3"},
                                  {"device_id", "dev_A"},
                                  {"event_ids", std::move(eventIds)}},
                            *keys);
    }
};

} // namespace

TEST_F(SignedControlObjects, RequestProofBindsTokenBodyTargetAndTime)
{
    const Json signedProof = proof();
    EXPECT_NO_THROW(crypto->verifySigned(signedProof, keys->publicKeyText()));
    const Json& payload = signedProof.at("payload");
    // The names must match exactly. The token and the body appear only as hashes, so the payload
    // reveals neither.
    EXPECT_NO_THROW(protocol::fields(payload, "domain,audience,origin,account_id,device_id,token_sha256,method,target,"
                                              "body_sha256,issued_at,nonce"));
    EXPECT_EQ(payload.at("domain"), labels::kClipboardHttpProof);
    EXPECT_EQ(payload.at("audience"), "tavlimo-clipboard");
    EXPECT_EQ(payload.at("issued_at"), "1740000000");
    EXPECT_EQ(payload.at("token_sha256"), crypto->hash("bearer-token").toStdString());
    EXPECT_EQ(payload.at("body_sha256"), crypto->hash("{}").toStdString());
    EXPECT_EQ(payload.at("nonce").get<std::string>().size(), 32u);

    const Json empty = proof(QStringLiteral("GET"), kOrigin, QStringLiteral("/v2/clipboard/inbox?cursor=0"), {});
    // A request without a body still carries a hash, that of zero bytes.
    EXPECT_EQ(empty.at("payload").at("body_sha256"), crypto->hash(QByteArray()).toStdString());

    // Same request, same second: a new nonce, so another signature and header.
    const Json again = proof();
    EXPECT_NE(again.at("payload").at("nonce"), payload.at("nonce"));
    EXPECT_NE(again.at("signature"), signedProof.at("signature"));
    EXPECT_NE(ClipboardRequestProofs::proofHeader(again), ClipboardRequestProofs::proofHeader(signedProof));
    // The header is the whole signed object as base64url text; decoding and parsing it gives back
    // an equal object.
    EXPECT_EQ(protocol::parseBytes(protocol::unb64(ClipboardRequestProofs::proofHeader(signedProof))), signedProof);
}

TEST_F(SignedControlObjects, RequestProofRefusesMethodsOriginsAndTargets)
{
    struct Case {
        const char* method;
        const char* origin;
        const char* target;
        const char* message;
    };
    // Plain http is refused even for an address on a private network. An origin is scheme, host
    // and optional port alone, so a trailing slash, a user name or a query each break it. The last
    // case has a good origin and fails on its path.
    const Case cases[] = {
        {"DELETE", "https://clipboard.example", "/v2/clipboard/events", "HTTP method"},
        {"POST", "http://192.168.1.5:8080", "/v2/clipboard/events", "HTTPS origin"},
        {"POST", "https://clipboard.example/", "/v2/clipboard/events", "HTTPS origin"},
        {"POST", "https://user@clipboard.example", "/v2/clipboard/events", "HTTPS origin"},
        {"POST", "https://clipboard.example?x=1", "/v2/clipboard/events", "HTTPS origin"},
        {"POST", "ftp://clipboard.example", "/v2/clipboard/events", "HTTPS origin"},
        {"POST", "https://clipboard.example", "/v2/clipboard/../events", "dot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raisedMessage<ProtocolError>([&] {
            proof(QLatin1String(c.method), QLatin1String(c.origin), QLatin1String(c.target));
        }), c.message) << c.method << " " << c.origin << " " << c.target;
    // Plain http is accepted for the loopback hosts, IPv6 included, and an https origin may name
    // its port.
    for (const char* loopback : {"http://localhost:8443", "http://127.0.0.1:5", "http://[::1]:7", "https://a.example:443"})
        EXPECT_NO_THROW(proof(QStringLiteral("PUT"), QLatin1String(loopback))) << loopback;
}

TEST_F(SignedControlObjects, StreamAnswerCopiesTheChallenge)
{
    // The challenge is an array here to show that it is copied as it stands, whatever its JSON
    // kind.
    const Json challenge = {{"type", "challenge"}, {"connection_id", "c1"}, {"challenge", Json::array({"x"})},
                            {"expires_at", "1740000010"}};
    const Json answer = proofs.streamAnswer(kAccount, challenge, QStringLiteral("dev_A"), kOrigin, *keys);
    EXPECT_NO_THROW(crypto->verifySigned(answer, keys->publicKeyText()));
    const Json& payload = answer.at("payload");
    // The type field of the challenge is not carried into the answer.
    EXPECT_NO_THROW(protocol::fields(payload, "domain,audience,origin,account_id,device_id,connection_id,challenge,expires_at"));
    EXPECT_EQ(payload.at("domain"), labels::kClipboardStream);
    EXPECT_EQ(payload.at("challenge"), Json::array({"x"}));
    EXPECT_EQ(payload.at("expires_at"), "1740000010");
}

TEST_F(SignedControlObjects, DeletionsNameOneToAHundredSortedTargets)
{
    const Json valid = deletion(Json::array({"a", "b"}));
    // The validator returns the payload, not the signed wrapper, so event_ids can be read
    // directly.
    EXPECT_EQ(validateDeletion(valid, kAccount, kOrigin).at("event_ids"), Json::array({"a", "b"}));

    // Padding to three digits keeps the ids sorted as text: e002 precedes e010, whereas e2 would
    // follow e10. The count is thus the only thing wrong with this list.
    Json hundredOne = Json::array();
    for (int i = 0; i < 101; ++i)
        hundredOne.push_back(QStringLiteral("e%1").arg(i, 3, 10, QLatin1Char('0')).toStdString());
    Json hundred = hundredOne;
    // Removes the last id, e100, leaving exactly the hundred that are allowed.
    hundred.erase(100);
    EXPECT_NO_THROW(validateDeletion(deletion(hundred), kAccount, kOrigin));

    using Change = std::function<void(Json&)>;
    // Builds a change that sets one payload field. It keeps its own copy of the value, because the
    // change runs later, in the loop.
    const auto set = [](const char* name, Json value) { return [name, value](Json& p) { p[name] = value; }; };
    struct Case {
        const char* what;
        Change change;
        const char* message;
    };
    // Each list breaks one rule only: "a" and "b c" are in order, so the identifier check is the
    // one that reports them. A repeated id fails the order check, since ids must strictly ascend.
    const std::vector<Case> cases = {
        {"no targets", set("event_ids", Json::array()), "deletion target count"},
        {"101 targets", set("event_ids", hundredOne), "deletion target count"},
        {"not a list", set("event_ids", "a"), "deletion targets"},
        {"descending", set("event_ids", Json::array({"b", "a"})), "deletion targets sorted/unique"},
        {"repeated", set("event_ids", Json::array({"a", "a"})), "deletion targets sorted/unique"},
        {"bad id", set("event_ids", Json::array({"a", "b c"})), "protocol identifier"},
        {"sequence 0", set("control_seq", "0"), "integer range"},
        {"domain", set("domain", labels::kClipboardEvent), "deletion domain"},
        {"account", set("account_id", "acct_2"), "deletion account context"},
        {"device", set("device_id", ""), "protocol identifier"},
        {"extra", set("note", ""), "unknown/missing field"},
    };
    for (const Case& c : cases) {
        // Starts from a new copy each time, so changes don't add up. The payload is altered after
        // signing and the old signature stays; validateDeletion is given no key, and the expected
        // messages all concern the content.
        Json mutated = valid;
        c.change(mutated["payload"]);
        EXPECT_EQ(raisedMessage<ProtocolError>([&] { validateDeletion(mutated, kAccount, kOrigin); }), c.message)
            << c.what;
    }
}
