// Two processes that share the session's real keyring (Secret Service) load one identity.
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/uuid.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/log_capture.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace tavlimo;

namespace {

// These three names are the parent's instructions to its child process: which keychain service to
// open, which public key to encrypt to, and whether the keyring is expected to be out of reach.
// The child reads them under the same constants.
const char* kServiceVariable = "TAVLIMO_KEYRING_TEST_SERVICE";
const char* kPeerKeyVariable = "TAVLIMO_KEYRING_TEST_PEER_KEY";
const char* kNoKeyringVariable = "TAVLIMO_KEYRING_TEST_NO_KEYRING";

bool inTestEnvironment() { return qEnvironmentVariable("TAVLIMO_TEST_ENV") == QLatin1String("1"); }

// Picks the child's answers out of its standard output, where gtest prints its own lines too.
// "REPORT.keyId=abc" has its first '=' at index 12, so mid(7, 5) gives the name "keyId" and the
// rest gives "abc". A repeated name keeps the last value.
QMap<QString, QString> readReport(const QByteArray& output)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : output.split('\n')) {
        // The first '=' is the separator, so padding signs at the end of a Base64 value stay in
        // the value.
        const qsizetype eq = line.indexOf('=');
        if (line.startsWith("REPORT.") && eq > 0)
            values.insert(QString::fromLatin1(line.mid(7, eq - 7)), QString::fromLatin1(line.mid(eq + 1)).trimmed());
    }
    return values;
}

// Runs the second process's test in this binary and reads what it reported.
QMap<QString, QString> runChild(const QProcessEnvironment& environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    // The filter names one test, so the child does not run the parent test and start processes of
    // its own.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=CryptoServiceKeyringChild.ReportsTheIdentityItLoaded") });
    // The limit is two minutes. The empty map makes the caller's comparisons fail as well, and
    // QProcess kills a child that is still running when it is destroyed.
    if (!child.waitForFinished(120000)) {
        ADD_FAILURE() << "the second process did not finish";
        return {};
    }
    const QByteArray output = child.readAllStandardOutput();
    // A failed assertion in the child shows up here as a non-zero exit code, and the child's
    // output is attached to explain it.
    EXPECT_EQ(child.exitCode(), 0) << output.constData() << child.readAllStandardError().constData();
    return readReport(output);
}

} // namespace

// The second process: started by the test below with the keychain service to use.
TEST(CryptoServiceKeyringChild, ReportsTheIdentityItLoaded)
{
    const QString service = qEnvironmentVariable(kServiceVariable);
    if (service.isEmpty())
        GTEST_SKIP() << "runs only as the second process of CryptoServiceKeyring.TwoProcessesLoadOneIdentity";
    test::LogCapture logs;
    KeychainSecureStore keychain(service);
    // The preferences start empty, so the identity can come from nowhere but the shared keychain
    // service.
    MemoryPreferenceStore preferences;
    CryptoService crypto(keychain, preferences, Clock::system());
    // The presence of the variable decides, not its value.
    if (qEnvironmentVariableIsSet(kNoKeyringVariable)) {
        // Started without a session bus: the keychain cannot be read at all.
        ASSERT_NE(test::waitForFailure(crypto.ensureReady()), nullptr);
        ASSERT_FALSE(crypto.getPublicKeyPem());
        // Reached only when both assertions above passed, so the parent can take this line as
        // proof that readiness failed and no key was exposed.
        std::fputs("REPORT.ready=failed\n", stdout);
        std::fflush(stdout);
        return;
    }
    ASSERT_EQ(test::waitForFailure(crypto.ensureReady()), nullptr);
    // The two log checks tell loading from generating: the service must have found the record, not
    // made a new pair.
    ASSERT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("已加载现有密钥 (ID: ")));
    ASSERT_FALSE(logs.contains(QStringLiteral("生成 Curve25519 / Ed25519 密钥对...")));

    // Sealing uses the secret identity key and signData below uses the signing secret, so the
    // parent can check both without a secret being printed.
    const auto sealed = crypto.encryptMessageWithPeerKey(
        qEnvironmentVariable(kPeerKeyVariable), QStringLiteral("from the second process"));
    ASSERT_TRUE(sealed);
    const QString lines = QStringLiteral("REPORT.public=%1\nREPORT.signing=%2\nREPORT.keyId=%3\nREPORT.cipher=%4\n"
                                         "REPORT.nonce=%5\nREPORT.signature=%6\n")
                              .arg(*crypto.getPublicKeyPem(), *crypto.getSigningPublicKey(), *crypto.keyId(),
                                  sealed->ciphertext, sealed->nonce, *crypto.signData(QStringLiteral("conn-42")));
    std::fputs(lines.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

TEST(CryptoServiceKeyring, TwoProcessesLoadOneIdentity)
{
    if (!inTestEnvironment())
        GTEST_SKIP() << "needs a session bus with an unlocked keyring: run inside scripts/test-env";

    // A fresh service name for each run means no earlier record can be found, so the first service
    // has to generate its identity.
    const QString service = QStringLiteral("TavlimoKeyringTest-") + uuid::v4Compact();
    KeychainSecureStore keychain(service);
    MemoryPreferenceStore preferences;
    CryptoService first(keychain, preferences, Clock::system());
    ASSERT_EQ(test::waitForFailure(first.ensureReady()), nullptr) << "the keyring did not take the key record";
    ASSERT_TRUE(QCoro::waitFor(keychain.read(CryptoService::kKeyRecordName)).found());

    // A second identity, in memory only, that the other process encrypts to.
    MemorySecureStore otherKeychain;
    MemoryPreferenceStore otherPreferences;
    CryptoService other(otherKeychain, otherPreferences, Clock::system());
    ASSERT_EQ(test::waitForFailure(other.ensureReady()), nullptr);

    // setProcessEnvironment replaces the whole environment, so the child's starts as a copy of
    // this one and keeps the session bus address.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kServiceVariable), service);
    environment.insert(QString::fromLatin1(kPeerKeyVariable), *other.getPublicKeyPem());
    const auto report = runChild(environment);
    EXPECT_EQ(report.value(QStringLiteral("public")), *first.getPublicKeyPem());
    EXPECT_EQ(report.value(QStringLiteral("signing")), *first.getSigningPublicKey());
    EXPECT_EQ(report.value(QStringLiteral("keyId")), *first.keyId());
    // The secret halves are the same too: what the other process sealed and signed opens here.
    EXPECT_EQ(other.decryptMessageWithPeerKey(*first.getPublicKeyPem(), report.value(QStringLiteral("cipher")),
                  report.value(QStringLiteral("nonce"))),
        QStringLiteral("from the second process"));
    EXPECT_TRUE(other.verifyTextWithKey(
        *first.getSigningPublicKey(), QStringLiteral("conn-42"), report.value(QStringLiteral("signature"))));

    // A process that cannot reach the keyring fails its readiness and replaces nothing.
    const QByteArray stored = QCoro::waitFor(keychain.read(CryptoService::kKeyRecordName)).value;
    // The copy still carries the service name, so this child aims at the same record as the first
    // one.
    QProcessEnvironment withoutBus = environment;
    withoutBus.insert(QString::fromLatin1(kNoKeyringVariable), QStringLiteral("1"));
    withoutBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // A missing entry reads as empty text, so a child that crashed or timed out fails here too.
    EXPECT_EQ(runChild(withoutBus).value(QStringLiteral("ready")), QStringLiteral("failed"));
    const auto after = QCoro::waitFor(keychain.read(CryptoService::kKeyRecordName));
    ASSERT_TRUE(after.found());
    EXPECT_EQ(after.value, stored);

    // The record sits in the session's real keyring and would outlive the test if it were not
    // removed.
    EXPECT_TRUE(QCoro::waitFor(keychain.remove(CryptoService::kKeyRecordName)));
}
