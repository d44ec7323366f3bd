// Where the device's key record lives: the keyring when one answers, a private file where none
// does, one place per record whatever else exists, and never a file beside a locked keyring or
// over one that cannot be read. The file is a real one in a temporary folder; the keyring is in
// memory with the three states a session's keyring can be in.
#include "app/core/platform/file_fallback_secure_store.h"

#include "app/core/platform/preference_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/utils/clock.h"
#include "tests/support/file_content.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace tavlimo {
namespace {

// Also the record's file name inside the private folder, which recordInFile relies on.
const QString kKey = QStringLiteral("tweetnacl_crypto_keys");

// Locked and None are kept apart because they lead to opposite results: without a keyring the file
// is used, while a locked one makes reads and writes fail.
enum class Keyring { Answers, Locked, None };

// One row of the table: the keyring's state, what each place holds beforehand, and what a read and
// a following write must do.
struct Placement {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    Keyring keyring;
    std::optional<QByteArray> inKeyring;
    std::optional<QByteArray> inFile;
    // What a read finds, and where the next write lands.
    SecureReadResult::Status read;
    // Set only in rows where the read finds a record; otherwise the value is not checked.
    std::optional<QByteArray> readValue;
    bool writeSucceeds;
    // When false although the write succeeds, the record must be in the keyring.
    bool writeLandsInFile;
};

class KeyFileFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.isValid()); }

    // Nothing in the fixture creates this folder, so the first write through the file store has
    // to.
    QString folder() const { return home_.filePath(QStringLiteral("data/device_keys")); }
    // Reads the disk directly, not through a store, so a fault in the stores can't hide itself. A
    // file that can't be opened gives nullopt, which differs from an empty record.
    std::optional<QByteArray> recordInFile() const
    {
        QFile file(folder() + QLatin1Char('/') + kKey);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    QTemporaryDir home_;
    MemorySecureStore keyring_;
};

class FileFallbackSecureStoreTest : public KeyFileFixture, public ::testing::WithParamInterface<Placement> {};

TEST_P(FileFallbackSecureStoreTest, ReadsAndWritesTheRecordInItsOnePlace)
{
    const Placement& c = GetParam();
    PrivateFileSecureStore file(folder());
    // Both places are filled while the keyring still answers. The flags for the row's state are
    // set afterwards, so they affect only the store under test.
    if (c.inKeyring) {
        ASSERT_TRUE(QCoro::waitFor(keyring_.write(kKey, *c.inKeyring)));
    }
    if (c.inFile) {
        ASSERT_TRUE(QCoro::waitFor(file.write(kKey, *c.inFile)));
    }
    keyring_.unavailable = c.keyring == Keyring::Locked;
    keyring_.noKeyring = c.keyring == Keyring::None;

    FileFallbackSecureStore store(keyring_, file);
    const SecureReadResult read = QCoro::waitFor(store.read(kKey));
    EXPECT_EQ(read.status, c.read);
    if (c.readValue) {
        EXPECT_EQ(read.value, *c.readValue);
    }

    // Differs from both prepared records, so finding it in a place proves that this write put it
    // there.
    const QByteArray next("next record");
    EXPECT_EQ(QCoro::waitFor(store.write(kKey, next)), c.writeSucceeds);
    keyring_.unavailable = keyring_.noKeyring = false;
    EXPECT_EQ(recordInFile() == next, c.writeLandsInFile);
    // Together with the line above: a successful write lands in exactly one place, and a failed
    // one in neither.
    EXPECT_EQ(keyring_.peek(kKey) == next, c.writeSucceeds && !c.writeLandsInFile);
    if (!c.writeSucceeds) {
        // A refused write must leave both places as they were, including a place that was empty.
        EXPECT_EQ(recordInFile(), c.inFile) << "nothing written beside or over what may hold the record";
        EXPECT_EQ(keyring_.peek(kKey), c.inKeyring);
    }
}

// Two different values, so that the value read tells which place it came from.
const QByteArray kKeyringRecord("record in the keyring");
const QByteArray kFileRecord("record in the file");
using Status = SecureReadResult::Status;

// The last two values of each row are writeSucceeds and writeLandsInFile. In the first row both
// places hold a record and the keyring wins. In the second only the file does, so even with an
// answering keyring the record is read from the file and rewritten there.
INSTANTIATE_TEST_SUITE_P(
    Sessions, FileFallbackSecureStoreTest,
    ::testing::Values(
        Placement{"KeyringHoldsItAndIsNotShadowedByAFile", Keyring::Answers, kKeyringRecord, kFileRecord, Status::Found,
                  kKeyringRecord, true, false},
        Placement{"ARecordFirstStoredWithoutAKeyringStaysInItsFile", Keyring::Answers, std::nullopt, kFileRecord,
                  Status::Found, kFileRecord, true, true},
        Placement{"ANewRecordGoesToTheKeyringThatAnswers", Keyring::Answers, std::nullopt, std::nullopt,
                  Status::NotFound, std::nullopt, true, false},
        Placement{"WithoutAKeyringTheFileHoldsIt", Keyring::None, std::nullopt, kFileRecord, Status::Found, kFileRecord,
                  true, true},
        Placement{"WithoutAKeyringANewRecordGoesToTheFile", Keyring::None, std::nullopt, std::nullopt,
                  Status::NotFound, std::nullopt, true, true},
        Placement{"ALockedKeyringIsNeverBypassed", Keyring::Locked, std::nullopt, kFileRecord, Status::Unavailable,
                  std::nullopt, false, false},
        Placement{"ALockedKeyringGetsNoFileBesideIt", Keyring::Locked, std::nullopt, std::nullopt, Status::Unavailable,
                  std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class PrivateKeyFileTest : public KeyFileFixture {};

// The file of a session without a keyring: private, whole after every write, said in the log,
// and read back by the next start.
TEST_F(PrivateKeyFileTest, IsPrivateReplacedWholeAndSaidOnceInTheLog)
{
    keyring_.noKeyring = true;
    PrivateFileSecureStore file(folder());
    test::LogCapture log;
    {
        // The scope ends this store before the one further down is made over the same file and
        // keyring, which stands for a restart of the program.
        FileFallbackSecureStore store(keyring_, file);
        // The file does not exist yet, and that must be reported as not found, not as unavailable.
        ASSERT_TRUE(QCoro::waitFor(store.read(kKey)).notFound());
        ASSERT_TRUE(QCoro::waitFor(store.write(kKey, QByteArray("first"))));
        ASSERT_TRUE(QCoro::waitFor(store.write(kKey, QByteArray("second"))));
    }
    // Only the owner may enter the folder or read and write the file.
    EXPECT_EQ(test::modeOf(folder()), mode_t(0700));
    EXPECT_EQ(test::modeOf(file.pathOf(kKey)), mode_t(0600));
    // Hidden entries are listed as well, since a leftover temporary file could have a name
    // starting with a dot.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{kKey})
        << "no temporary file left behind";
    const QString said = QStringLiteral("密钥保存在仅本用户可读的文件中（没有可用的 Secret Service 系统钥匙环）: ")
                         + file.pathOf(kKey);
    // One read and two writes went through the store, yet the place is logged once.
    EXPECT_EQ(log.count(said), 1);

    FileFallbackSecureStore restarted(keyring_, file);
    const SecureReadResult read = QCoro::waitFor(restarted.read(kKey));
    ASSERT_TRUE(read.found());
    EXPECT_EQ(read.value, QByteArray("second"));
    EXPECT_EQ(log.count(said), 2) << "each start says where its keys are";
}

TEST_F(PrivateKeyFileTest, AFileThatCannotBeReadIsNotTakenForAMissingOne)
{
    keyring_.noKeyring = true;
    PrivateFileSecureStore file(folder());
    // A folder can't be opened as a file by any user, whereas removed permissions would not stop
    // root.
    ASSERT_TRUE(QDir().mkpath(file.pathOf(kKey))); // a folder where the file should be
    FileFallbackSecureStore store(keyring_, file);
    EXPECT_EQ(QCoro::waitFor(store.read(kKey)).status, SecureReadResult::Status::Unavailable);
    // Writing must be refused too: what can't be read may still be the device's keys, and a new
    // record would replace them.
    EXPECT_FALSE(QCoro::waitFor(store.write(kKey, QByteArray("new"))));
    EXPECT_TRUE(QFileInfo(file.pathOf(kKey)).isDir());
}

// The device's identity over the store as the program composes it: a second start in a session
// without a keyring loads the keys the first one made.
TEST_F(PrivateKeyFileTest, TheDeviceKeysOutliveARestartWithoutAKeyring)
{
    keyring_.noKeyring = true;
    PrivateFileSecureStore file(folder());
    // Shared by both starts, like the file store, so the second start sees everything the first
    // one left behind.
    MemoryPreferenceStore preferences;
    QString firstKey, firstSigningKey;
    {
        FileFallbackSecureStore store(keyring_, file);
        CryptoService first(store, preferences, Clock::system());
        ASSERT_EQ(test::waitForFailure(first.ensureReady()), nullptr);
        firstKey = first.getPublicKeyPem().value_or(QString());
        firstSigningKey = first.getSigningPublicKey().value_or(QString());
    }
    // Guards the comparison below: without it, a first start that produced no key would go
    // unnoticed here.
    ASSERT_FALSE(firstKey.isEmpty());
    // Begins after the first start, whose key generation would otherwise show up in the checks
    // below.
    test::LogCapture log;
    FileFallbackSecureStore store(keyring_, file);
    CryptoService second(store, preferences, Clock::system());
    ASSERT_EQ(test::waitForFailure(second.ensureReady()), nullptr);
    EXPECT_EQ(second.getPublicKeyPem(), firstKey);
    EXPECT_EQ(second.getSigningPublicKey(), firstSigningKey);
    // Equal keys alone don't show how they came about; the log must have the line for loading
    // existing keys and not the one for generating a pair.
    EXPECT_TRUE(log.contains(QStringLiteral("已加载现有密钥")));
    EXPECT_FALSE(log.contains(QStringLiteral("生成 Curve25519 / Ed25519 密钥对...")));
    // With no keyring in the session, the record must have gone to the file alone.
    EXPECT_FALSE(keyring_.peek(CryptoService::kKeyRecordName));
}

} // namespace
} // namespace tavlimo
