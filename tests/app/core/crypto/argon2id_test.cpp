/*
 * Checks argon2id against the RFC vector and against the argon2 command where that is installed,
 * then that bad parameters raise CryptoFailure. The braced parameters are passes, memory in KiB
 * and lanes, in that order, followed by the length of the result in bytes.
 */
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/crypto_failure.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::crypto;

TEST(Argon2id, MatchesTheRfc9106Vector)
{
    // RFC 9106 section 5.3: four lanes, a secret and associated data.
    const SecretBytes tag = argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'), {3, 32, 4}, 32,
                                     QByteArray(8, '\x03'), QByteArray(12, '\x04'));
    EXPECT_EQ(tag.view().toByteArray().toHex(),
              QByteArray("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Argon2id, AgreesWithDebiansArgon2Command)
{
    const QString command = QStandardPaths::findExecutable(QStringLiteral("argon2"));
    if (command.isEmpty())
        GTEST_SKIP() << "the argon2 command is not installed (scripts/install-deps installs it)";
    const QByteArray password("correct horse battery staple");
    const QByteArray salt("tavlimo-salt-16b");
    QProcess process;
    // These options match {3, 65536, 4} and 32 bytes in the call below: 3 passes, 64 MiB, 4 lanes.
    // With -r the command prints only the hash in hex, which can be compared directly.
    process.start(command, {QString::fromLatin1(salt), QStringLiteral("-id"), QStringLiteral("-t"), QStringLiteral("3"),
                            QStringLiteral("-k"), QStringLiteral("65536"), QStringLiteral("-p"), QStringLiteral("4"),
                            QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")});
    ASSERT_TRUE(process.waitForStarted());
    // The password goes to standard input without a newline, since a newline would be hashed with
    // it. Closing the channel then tells the command that the password is complete.
    process.write(password);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray expected = process.readAllStandardOutput().trimmed();

    const SecretBytes ours = argon2id(password, salt, {3, 65536, 4}, 32);
    EXPECT_EQ(ours.view().toByteArray().toHex(), expected);
}

TEST(Argon2id, RefusedParametersRaise)
{
    EXPECT_THROW(argon2id("pw", "short", {3, 65536, 4}, 32), CryptoFailure); // salt below 8 bytes
    // "saltsalt" has exactly the 8 bytes required, so only the zero lanes here, and the zero
    // passes below, can be the cause.
    EXPECT_THROW(argon2id("pw", "saltsalt", {3, 65536, 0}, 32), CryptoFailure);
    EXPECT_THROW(argon2id("pw", "saltsalt", {0, 65536, 1}, 32), CryptoFailure);
}
