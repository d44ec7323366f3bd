#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include "tests/support/clipboard_fixtures.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

// The 750 ms are there to show that times are cut to whole seconds: the text becomes 1740000000,
// where rounding would give 1740000001.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'740'000'000'750, Qt::UTC);

// Two devices of one account (same keys, own instances), and a device of another account.
class AccountCrypto : public ::testing::Test {
protected:
    // Declared first because the instances below refer to it: it is built before them and
    // destroyed after them.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    ClipboardAccountCrypto deviceA {*crypto, test::testAccountKeys()};
    ClipboardAccountCrypto deviceB {*crypto, test::testAccountKeys()};
    ClipboardAccountCrypto otherAccount {*crypto, test::testAccountKeys(QStringLiteral("acct_2"), QStringLiteral("uk_1"), 9)};
    // The same account with another user key id, as a replaced user key would leave it.
    ClipboardAccountCrypto afterReset {*crypto, test::testAccountKeys(QStringLiteral("acct_1"), QStringLiteral("uk_2"), 1)};
    QByteArray contentKey = crypto->random(32);

    // Returns a new valid envelope with epoch 1 and generation 3, the values the tests look for
    // after opening.
    Json envelope() const
    {
        return deviceA.sealEnvelope(contentKey, kNow, QStringLiteral("dev_A"), 1, 3, QStringLiteral("key_1"));
    }
    QString protocolFailure(const std::function<void()>& action) const { return raisedMessage<ProtocolError>(action); }
};

} // namespace

// Numbers travel as decimal text and come back as numbers, and the opened key must equal the one
// that was sealed.
TEST_F(AccountCrypto, EnvelopesOpenOnEveryDeviceOfTheAccount)
{
    const Json sealed = envelope();
    EXPECT_EQ(sealed.at("created_at"), "1740000000");
    EXPECT_EQ(sealed.at("generation_id"), "3");
    const ClipboardContentKey opened = deviceB.openEnvelope(sealed);
    EXPECT_EQ(opened.keyId, "key_1");
    EXPECT_EQ(opened.generation, 3);
    EXPECT_EQ(opened.epoch, 1);
    EXPECT_EQ(opened.key.view().toByteArray(), contentKey);

    // An epoch of 2 is well formed and no context check covers it, so the change is noticed only
    // by the authentication: the members outside the ciphertext are bound to it.
    Json otherEpoch = sealed;
    otherEpoch["key_epoch"] = "2";
    EXPECT_EQ(raisedMessage<CryptoError>([&] { deviceB.openEnvelope(otherEpoch); }),
              "XChaCha20-Poly1305 authentication failed");
    EXPECT_EQ(protocolFailure([&] { otherAccount.openEnvelope(sealed); }), "account context mismatch: account_id");
    EXPECT_EQ(protocolFailure([&] { afterReset.openEnvelope(sealed); }), "account context mismatch: user_key_id");
    // A content key must have 32 bytes; 31 are refused before anything is sealed.
    EXPECT_EQ(protocolFailure([&] {
        deviceA.sealEnvelope(contentKey.left(31), kNow, QStringLiteral("dev_A"), 1, 1, QStringLiteral("k"));
    }), "CK length");
}

TEST_F(AccountCrypto, EnvelopesAreReadStrictly)
{
    const Json sealed = envelope();
    // Works on a copy, so the cases stay independent. A known name replaces its member and an
    // unknown one, like "note", adds a member, which is itself a fault.
    const auto with = [&](const char* name, Json value) {
        Json copy = sealed;
        copy[name] = std::move(value);
        return copy;
    };
    struct Case {
        const char* what;
        Json value;
        const char* message;
    };
    // Generations need canonical decimals: "0" is well formed but out of range, "01" has a leading
    // zero, and 20 digits are refused by length, as that number would not fit a signed 64-bit
    // integer. The ciphertext must have 48 bytes, 32 for the key and 16 for the tag, so 47 fail. A
    // domain that is valid for labels is refused here, so one kind of sealed object cannot pass
    // for another.
    const std::vector<Case> cases = {
        {"not an object", Json::array(), "object required"},
        {"extra member", with("note", "x"), "unknown/missing field"},
        {"generation 0", with("generation_id", "0"), "integer range"},
        {"generation 01", with("generation_id", "01"), "decimal string required"},
        {"generation 20 digits", with("generation_id", "12345678901234567890"), "decimal length"},
        {"suite", with("crypto_suite", "AES-GCM"), "envelope domain/suite"},
        {"domain", with("domain", "tavlimo-clipboard-device-label-v1"), "envelope domain/suite"},
        {"issuer", with("issuer", "https://evil.example"), "account context mismatch: issuer"},
        {"origin", with("origin", "https://other.example"), "account context mismatch: origin"},
        {"key id", with("key_id", "a b"), "protocol identifier"},
        {"creator", with("created_by_device_id", ""), "protocol identifier"},
        {"nonce", with("nonce", "AAAA"), "binary length"},
        {"ciphertext", with("ciphertext", protocol::b64(QByteArray(47, 'c')).toStdString()), "binary length"},
        {"ciphertext alphabet", with("ciphertext", "+"), "base64url"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { deviceB.openEnvelope(c.value); }), c.message) << c.what;
}

// Length is counted in code points, 1 to 64. The 64 emoji take 128 UTF-16 units and 256 UTF-8
// bytes and are still accepted, while 65 letters are too long.
TEST_F(AccountCrypto, LabelsAreSealedForTheAccountAndChecked)
{
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(64);
    const QString cjk = QString::fromUtf8("\xe6\xa1\x8c").repeated(64);
    // The no-break space U+00A0 is allowed, although it follows directly on the refused control
    // range that contains U+0085. The literal is split because "b" would otherwise be read as part
    // of the hex escape.
    for (const QString& label : {QStringLiteral("Kitchen laptop"), emoji, cjk, QString::fromUtf8("a\xc2\xa0" "b")})
        EXPECT_EQ(deviceB.openLabel(deviceA.sealLabel(QStringLiteral("dev_A"), label)), label);

    struct Case {
        QString label;
        const char* message;
    };
    const Case cases[] = {
        {QString(65, u'x'), "label length"},
        {QString(), "label length"},
        {QStringLiteral("a\tb"), "label control character"},
        {QStringLiteral("a\x7f" "b"), "label control character"},
        {QString::fromUtf8("a\xc2\x85" "b"), "label control character"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { deviceA.sealLabel(QStringLiteral("dev_A"), c.label); }), c.message);

    // Another device id is a valid value, so the change passes the checks of form and fails in
    // decryption: a label cannot be moved from one device to another.
    Json moved = deviceA.sealLabel(QStringLiteral("dev_A"), QStringLiteral("Desk"));
    moved["device_id"] = "dev_B";
    EXPECT_NE(raisedMessage<CryptoError>([&] { deviceB.openLabel(moved); }), "<none>");
    // A wrong domain is reported by name as a ProtocolError, which shows that it is checked before
    // decryption.
    Json otherDomain = deviceA.sealLabel(QStringLiteral("dev_A"), QStringLiteral("Desk"));
    otherDomain["domain"] = "tavlimo-clipboard-key-envelope-v1";
    EXPECT_EQ(protocolFailure([&] { deviceB.openLabel(otherDomain); }), "label domain");
    EXPECT_EQ(protocolFailure([&] { otherAccount.openLabel(deviceA.sealLabel(QStringLiteral("dev_A"), QStringLiteral("x"))); }),
              "account context mismatch: account_id");
}

// The issuer's key pair follows from the account keys, so both devices have the same public key
// and can verify each other's certificates without exchanging anything. Its 32 bytes take 43
// characters in base64url without padding.
TEST_F(AccountCrypto, CertificatesVerifyOnEveryDeviceOfTheAccountOnly)
{
    const auto deviceKeys = SigningKeyPair::fromSeed(crypto->random(32));
    const Json certificate = deviceA.issueCertificate(QStringLiteral("dev_A"), kNow, deviceKeys->publicKeyText());
    EXPECT_EQ(deviceA.kauthPublicKey(), deviceB.kauthPublicKey());
    EXPECT_EQ(deviceA.kauthPublicKey().size(), 43);
    EXPECT_EQ(certificate.at("payload").at("platform"), "linux");
    EXPECT_EQ(certificate.at("payload").at("issued_at"), "1740000000");
    const ClipboardCertifiedDevice verified = deviceB.verifyCertificate(certificate);
    EXPECT_EQ(verified.deviceId, "dev_A");
    EXPECT_EQ(verified.platform, "linux");
    EXPECT_EQ(verified.signingPublicKey, deviceKeys->publicKeyText());

    // This account's payload signed by another account's issuer (testAccountKeys seeds it with 9 + 100).
    const auto otherIssuer = SigningKeyPair::fromSeed(QByteArray(32, static_cast<char>(109)));
    // The payload is left as it was, so it passes the field checks and the signature is the single
    // fault.
    const Json forged = crypto->sign(certificate.at("payload"), *otherIssuer);
    EXPECT_EQ(protocolFailure([&] { deviceB.verifyCertificate(forged); }), "invalid signature");

    // The change breaks the signature too, yet the message names the platform: fields are checked
    // before the signature. The protocol version and the account context below behave in the same
    // way.
    Json web = certificate;
    web["payload"]["platform"] = "web";
    EXPECT_EQ(protocolFailure([&] { deviceB.verifyCertificate(web); }), "platform");
    Json domain = certificate;
    domain["payload"]["protocol_version"] = "1";
    EXPECT_EQ(protocolFailure([&] { deviceB.verifyCertificate(domain); }), "certificate domain");
    EXPECT_EQ(protocolFailure([&] { otherAccount.verifyCertificate(certificate); }),
              "account context mismatch: account_id");
    // Eight base64url characters hold 6 bytes, not the 32 of a public key, so no certificate is
    // issued for it.
    EXPECT_EQ(protocolFailure([&] { deviceA.issueCertificate(QStringLiteral("dev_A"), kNow, QStringLiteral("shortkey")); }),
              "binary length");
}

// A host name can hold anything, but a label must pass the rules of sealLabel. Control characters
// and outer blanks are dropped, the rest is cut to 64 code points, and "linux" is used when
// nothing is left.
TEST_F(AccountCrypto, SafeLabelsComeFromAnyHostName)
{
    EXPECT_EQ(ClipboardAccountCrypto::safeLabel(QStringLiteral(" \t\x01\x7f ")), "linux");
    EXPECT_EQ(ClipboardAccountCrypto::safeLabel(QString()), "linux");
    EXPECT_EQ(ClipboardAccountCrypto::safeLabel(QStringLiteral("  build-box\x02  ")), "build-box");
    const QString longName = QStringLiteral("h").repeated(70);
    EXPECT_EQ(ClipboardAccountCrypto::safeLabel(QStringLiteral(" ") + longName + QStringLiteral(" ")), longName.left(64));
    // 70 emoji are cut to 64 code points, which are 128 UTF-16 units. Cutting by units would leave
    // 32 emoji.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(70);
    EXPECT_EQ(ClipboardAccountCrypto::safeLabel(emoji).toUcs4().size(), 64);
}

// The envelope comes from deviceA and would open on any live instance of the account, so the error
// is due to dispose(), after which the keys can no longer be used.
TEST_F(AccountCrypto, DisposedInstancesSealNothing)
{
    ClipboardAccountCrypto disposed(*crypto, test::testAccountKeys());
    disposed.dispose();
    EXPECT_NE(raisedMessage<CryptoError>([&] { disposed.openEnvelope(envelope()); }), "<none>");
}
