#include "app/core/utils/application_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

void write(const QString& path, const QByteArray& content)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

} // namespace

TEST(ApplicationFolders, WhatAnOlderVersionKeptMovesUpWithoutReplacingAnything)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("data/Tavlimo"));
    const QString legacy = folder + QStringLiteral("/Tavlimo");
    write(legacy + QStringLiteral("/clipboard/scope-a/records.sqlite"), "a, kept before");
    write(legacy + QStringLiteral("/clipboard/scope-b/records.sqlite"), "b, kept before");
    write(legacy + QStringLiteral("/app_icons/1.png"), "icon");
    // This version already wrote one scope of its own.
    write(folder + QStringLiteral("/clipboard/scope-b/records.sqlite"), "b, written since");
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), legacy + QStringLiteral("/link")));

    ApplicationFolders::moveInto(legacy, folder);
    EXPECT_EQ(read(folder + QStringLiteral("/clipboard/scope-a/records.sqlite")), "a, kept before");
    EXPECT_EQ(read(folder + QStringLiteral("/app_icons/1.png")), "icon");
    EXPECT_EQ(read(folder + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, written since");
    EXPECT_EQ(read(legacy + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, kept before")
        << "what both hold stays where the user can find it";
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/link")).symLinkTarget(), QStringLiteral("/etc"));
    EXPECT_EQ(QDir(legacy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {QStringLiteral("clipboard")});

    // Once nothing is left behind, the older folder goes.
    QFile::remove(folder + QStringLiteral("/clipboard/scope-b/records.sqlite"));
    ApplicationFolders::moveInto(legacy, folder);
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(read(folder + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, kept before");
}
