/*
 * Points the Linux machine-info reader at a temporary folder that stands in for the root of the
 * file system, so the answers come from files written here and not from the host. One reader
 * serves the whole test while files appear, change and go between its calls, so the expectations
 * hold only if it reads afresh instead of keeping an earlier answer.
 */
#include "app/core/platform/machine_info_source.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// `path` starts with a slash and is appended to the root; missing parent folders are made first.
// Opening truncates, so a second write replaces the content. A failed assertion leaves only this
// helper, and the calling test goes on.
void write(const QString& root, const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(root + path).path());
    QFile file(root + path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(LinuxMachineInfoSourceTest, ReadsTheSystemsOwnFiles)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LinuxMachineInfoSource machine(root.path());
    EXPECT_FALSE(machine.osVersion());
    EXPECT_FALSE(machine.hardwareId());
    EXPECT_FALSE(machine.modelIdentifier());

    write(root.path(), QStringLiteral("/etc/os-release"),
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    write(root.path(), QStringLiteral("/etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    write(root.path(), QStringLiteral("/sys/class/dmi/id/product_name"), "ThinkPad X1 Carbon Gen 9\n");
    write(root.path(), QStringLiteral("/sys/class/dmi/id/sys_vendor"), "LENOVO\n");
    // PRETTY_NAME is taken rather than NAME, without its quotes.
    EXPECT_EQ(machine.osVersion(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(machine.hardwareId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(machine.modelIdentifier(), QStringLiteral("ThinkPad X1 Carbon Gen 9"));
    EXPECT_EQ(machine.manufacturer(), QStringLiteral("LENOVO"));

    // An empty machine id (a system image not yet booted) is no id.
    write(root.path(), QStringLiteral("/etc/machine-id"), "\n");
    EXPECT_FALSE(machine.hardwareId());
    // os-release without quotes, found in /usr/lib when /etc has none.
    QFile::remove(root.path() + QStringLiteral("/etc/os-release"));
    write(root.path(), QStringLiteral("/usr/lib/os-release"), "PRETTY_NAME=Arch Linux\n");
    EXPECT_EQ(machine.osVersion(), QStringLiteral("Arch Linux"));
}
