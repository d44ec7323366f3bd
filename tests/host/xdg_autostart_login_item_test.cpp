// The log-in item as an autostart entry in the private test home: on, off, and a program path
// that the entry must quote so that no part of it is read as another argument or a field code.
#include "host/platform/xdg_autostart_login_item.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

TEST(XdgAutostartLoginItemTest, RegistersAndUnregistersTheEntry)
{
    XdgAutostartLoginItem item(QStringLiteral("/opt/tavlimo/bin/tavlimo"));
    ASSERT_TRUE(item.entryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << "tests use a private home";
    // Clears an entry left behind by an earlier run, since the checks below start from the item
    // being off.
    QFile::remove(item.entryPath());
    EXPECT_TRUE(item.isSupported());
    EXPECT_FALSE(item.isEnabled());
    // Both registerItem() and unregisterItem() return a value that tests false on success, so
    // EXPECT_FALSE here means the call worked.
    EXPECT_FALSE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The newlines on both ends pin the whole line, so nothing may follow the closing quote.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/tavlimo/bin/tavlimo\"\n")));
    EXPECT_FALSE(item.unregisterItem());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.unregisterItem()) << "removing what is not there is no failure";
}

TEST(XdgAutostartLoginItemTest, AnEntryTheUserSwitchedOffCountsAsOff)
{
    XdgAutostartLoginItem item(QStringLiteral("/usr/bin/tavlimo"));
    ASSERT_FALSE(item.registerItem());
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    // Closing flushes the buffered line to disk, where isEnabled() can see it.
    file.close();
    EXPECT_FALSE(item.isEnabled());
    QFile::remove(item.entryPath());
}

TEST(XdgAutostartLoginItemTest, QuotesProgramPaths)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping add up here. Quoting puts a backslash before $, `, " and the
    // backslash itself, then the desktop file's string rules double every backslash. So $ becomes
    // \\$, and one backslash in the path becomes four. A percent sign is doubled instead, because
    // %u would otherwise be a field code.
    const Case cases[] = {
        {"/usr/bin/tavlimo", R"("/usr/bin/tavlimo")"},
        {"/home/a b/tavlimo", R"("/home/a b/tavlimo")"},
        {"/tmp/$(rm -rf ~)/t", R"("/tmp/\\$(rm -rf ~)/t")"},
        {"/tmp/`id`/t", R"("/tmp/\\`id\\`/t")"},
        {"/tmp/q\"uote/t", R"("/tmp/q\\"uote/t")"},
        {"/tmp/back\\slash/t", R"("/tmp/back\\\\slash/t")"},
        {"/tmp/100%u/t", R"("/tmp/100%%u/t")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XdgAutostartLoginItem::execValue(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

} // namespace
} // namespace tavlimo::host
