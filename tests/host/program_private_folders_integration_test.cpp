// The real program, signed in with clipboard sync on, as a user runs it: everything it keeps
// below the user's configuration, data and cache folders is the user's alone (folders 0700,
// files 0600, the clipboard store's WAL and shared-memory files too), each of those folders is
// named once (~/.cache/Tavlimo, not ~/.cache/Tavlimo/Tavlimo), and what an older version kept
// one level deeper, with the default modes, moves up and is made private with nothing lost.
#include "app/core/utils/json.h"
#include "tests/support/app_run.h"
#include "tests/support/file_content.h"
#include "tests/support/program_account_home.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavlimo {
namespace {

std::optional<struct stat> statOf(const QString& path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// "path 0644" for every folder below `root` (and root) that is not 0700 and every file that is
// not 0600.
QStringList notPrivate(const QString& root)
{
    QStringList found;
    const auto check = [&](const QString& path) {
        const auto info = statOf(path);
        if (!info || S_ISLNK(info->st_mode))
            return;
        const mode_t wanted = S_ISDIR(info->st_mode) ? 0700 : 0600;
        if ((info->st_mode & 07777) != wanted)
            found << QStringLiteral("%1 %2").arg(path).arg(info->st_mode & 07777, 4, 8, QLatin1Char('0'));
    };
    check(root);
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        check(entries.next());
    return found;
}

// The files below `root` whose names end with `suffix`.
QStringList filesEndingWith(const QString& root, const QString& suffix)
{
    QStringList found;
    QDirIterator entries(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        if (const QString path = entries.next(); path.endsWith(suffix))
            found << path;
    }
    return found;
}

// As an older version left a folder: its entries one level deeper, every mode the default one.
void moveDownAsAnOlderVersionKeptIt(const QString& folder)
{
    const QString nested = folder + QStringLiteral("/Tavlimo");
    ASSERT_TRUE(QDir().mkpath(nested));
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name != u"Tavlimo") {
            ASSERT_TRUE(QDir().rename(folder + u'/' + name, nested + u'/' + name)) << name.toStdString();
        }
    }
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        ::chmod(QFile::encodeName(path).constData(), entries.fileInfo().isDir() ? 0755 : 0644);
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

class ProgramPrivateFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = test::whyTheServerCannotStartHere())
            GTEST_SKIP() << *reason;
        ASSERT_TRUE(home_.isValid());
        services_ = std::make_unique<test::ProgramAccountHome>(home_.path());
        ASSERT_TRUE(services_->signInTheProgram(kEmail, kPassword));
        ASSERT_TRUE(services_->resumeSyncInTheProgram());
    }

    void TearDown() override
    {
        if (app_)
            app_->terminate();
        app_.reset();
        services_.reset();
    }

    // Runs the program until its server listens and its clipboard device is up at the relay.
    void start()
    {
        app_ = std::make_unique<test::AppRun>(home_.path());
        ASSERT_TRUE(app_->listeningPort().has_value()) << app_->output().toStdString();
        ASSERT_TRUE(services_->waitForTheProgramsDevice()) << services_->seen() << app_->output().toStdString();
    }
    // As a session's log-out ends it: the store's WAL and shared-memory files stay behind.
    void stop()
    {
        app_->terminate();
        app_.reset();
    }

    QString config() const { return home_.path() + QStringLiteral("/config/Tavlimo"); }
    QString data() const { return home_.path() + QStringLiteral("/data/Tavlimo"); }
    QString cache() const { return home_.path() + QStringLiteral("/cache/Tavlimo"); }

    void expectEverythingPrivate()
    {
        for (const QString& root : {config(), data(), cache()})
            EXPECT_EQ(notPrivate(root), QStringList()) << root.toStdString();
        EXPECT_FALSE(QFileInfo::exists(data() + QStringLiteral("/Tavlimo")));
        EXPECT_FALSE(QFileInfo::exists(cache() + QStringLiteral("/Tavlimo")));
    }

    static inline const QString kEmail = QStringLiteral("private@example.org");
    static inline const QString kPassword = QStringLiteral("nobody else reads this");

    QTemporaryDir home_;
    std::unique_ptr<test::ProgramAccountHome> services_;
    std::unique_ptr<test::AppRun> app_;
};

TEST_F(ProgramPrivateFoldersTest, EverythingItKeepsIsTheUsersAlone)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const QStringList stores = filesEndingWith(data(), QStringLiteral("/records.sqlite"));
    ASSERT_EQ(stores.size(), 1) << "the clipboard store, open while the program runs";
    for (const QString& file : {stores[0], stores[0] + QStringLiteral("-wal"), stores[0] + QStringLiteral("-shm")})
        EXPECT_EQ(test::fileMode(file), 0600u) << file.toStdString();
    EXPECT_EQ(test::fileMode(config() + QStringLiteral("/Tavlimo.ini")), 0600u);
    EXPECT_TRUE(QFileInfo::exists(cache() + QStringLiteral("/web_assets/index.html")));
    expectEverythingPrivate();

    // The desktop's autostart entry keeps the desktop's own convention.
    const QString autostart = home_.path() + QStringLiteral("/config/autostart/tavlimo.desktop");
    if (QFileInfo::exists(autostart)) {
        EXPECT_EQ(test::fileMode(autostart), 0644u);
    }
}

TEST_F(ProgramPrivateFoldersTest, WhatAnOlderVersionKeptMovesUpWithNothingLost)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const Json devices = services_->relay().deviceList().at("devices");
    ASSERT_EQ(devices.size(), 1u);
    const QStringList stores = filesEndingWith(data(), QStringLiteral("/records.sqlite"));
    ASSERT_EQ(stores.size(), 1);
    const QString store = stores[0];
    const ino_t inode = statOf(store)->st_ino;
    stop();

    moveDownAsAnOlderVersionKeptIt(data());
    moveDownAsAnOlderVersionKeptIt(cache());
    ::chmod(QFile::encodeName(config()).constData(), 0755);
    ::chmod(QFile::encodeName(config() + QStringLiteral("/Tavlimo.ini")).constData(), 0644);
    ASSERT_FALSE(QFileInfo::exists(store));

    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QFileInfo::exists(store)) << "the store is back where this version keeps it";
    EXPECT_EQ(statOf(store)->st_ino, inode) << "moved, not made anew";
    // The same clipboard device with the same key, not a new one.
    const Json after = services_->relay().deviceList().at("devices");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].at("device_id"), devices[0].at("device_id"));
    EXPECT_EQ(after[0].at("certificate").at("payload").at("signing_public_key"),
              devices[0].at("certificate").at("payload").at("signing_public_key"));
    expectEverythingPrivate();
}

} // namespace
} // namespace tavlimo
