/*
 * Checks how the contents of an older data folder move up into the folder that contains it. The
 * test builds both trees in a temporary directory, with one file present in both, and calls
 * moveInto twice. The first call moves what has no counterpart and leaves the conflicting file in
 * place; the second, after the conflict is removed, finishes the move and deletes the old folder.
 */
#include "app/core/utils/application_folders.h"

#include "tests/support/file_content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;

using test::fileContent;
using test::writeFile;

TEST(ApplicationFolders, WhatAnOlderVersionKeptMovesUpWithoutReplacingAnything)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("data/Tavlimo"));
    const QString legacy = folder + QStringLiteral("/Tavlimo");
    writeFile(legacy + QStringLiteral("/clipboard/scope-a/records.sqlite"), "a, kept before");
    writeFile(legacy + QStringLiteral("/clipboard/scope-b/records.sqlite"), "b, kept before");
    writeFile(legacy + QStringLiteral("/app_icons/1.png"), "icon");
    // This version already wrote one scope of its own.
    writeFile(folder + QStringLiteral("/clipboard/scope-b/records.sqlite"), "b, written since");
    // The target is a real directory, so this shows that the link itself is moved and not
    // followed: it must still point to /etc afterwards.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), legacy + QStringLiteral("/link")));

    ApplicationFolders::moveInto(legacy, folder);
    EXPECT_EQ(fileContent(folder + QStringLiteral("/clipboard/scope-a/records.sqlite")), "a, kept before");
    EXPECT_EQ(fileContent(folder + QStringLiteral("/app_icons/1.png")), "icon");
    EXPECT_EQ(fileContent(folder + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, written since");
    EXPECT_EQ(fileContent(legacy + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, kept before")
        << "what both hold stays where the user can find it";
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/link")).symLinkTarget(), QStringLiteral("/etc"));
    // scope-b's file exists on both sides, so only "clipboard" may remain; app_icons has to be
    // gone once its file has moved.
    EXPECT_EQ(QDir(legacy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {QStringLiteral("clipboard")});

    // Once nothing is left behind, the older folder goes.
    QFile::remove(folder + QStringLiteral("/clipboard/scope-b/records.sqlite"));
    ApplicationFolders::moveInto(legacy, folder);
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(fileContent(folder + QStringLiteral("/clipboard/scope-b/records.sqlite")), "b, kept before");
}
