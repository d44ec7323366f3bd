// The library's side of the host's clipboard against a host that records every call: calls of
// another session, or of none, and automatic writes while auto-apply is off never reach it.
#include "app/core/services/clipboard/clipboard_platform_adapter.h"

#include "runtime/binary_messenger.h"
#include "runtime/method_channel.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using runtime::MethodCall;
using runtime::MethodResult;

// Plays both ends of the channel: the fixture answers as the host on the first messenger, while
// the adapter under test talks through the second.
class ClipboardPlatformAdapterTest : public ::testing::Test {
protected:
    // Declared ahead of adapter_, which is built from the second end, so the pair exists first and
    // is destroyed last.
    std::pair<std::unique_ptr<runtime::BinaryMessenger>, std::unique_ptr<runtime::BinaryMessenger>> messengers_ =
        runtime::BinaryMessenger::createPair();
    ClipboardPlatformAdapter adapter_ {messengers_.second.get()};
    QStringList calls_;

    void SetUp() override
    {
        // The handler has to be in place before configure runs, because configure itself asks the
        // host and waits for this status map. Later calls get a plain true, so a false in a test
        // comes from the adapter and not from the host.
        runtime::MethodChannel(QString::fromLatin1(ClipboardPlatformAdapter::kMethodChannel), messengers_.first.get())
            .setMethodCallHandler([this](const MethodCall& call, runtime::MethodChannel::ResultCallback result) {
                calls_.append(call.method);
                if (call.method == u"configure")
                    result(MethodResult::success(QVariantMap {{QStringLiteral("status"), QStringLiteral("ready")},
                                                              {QStringLiteral("permissionCanRequest"), false}}));
                else
                    result(MethodResult::success(true));
            });
        QCoro::waitFor(adapter_.configure(true, true, QStringLiteral("s1")));
        // Drops what configure recorded, so that a test sees its own calls alone.
        calls_.clear();
    }
};

TEST_F(ClipboardPlatformAdapterTest, ASessionMismatchMakesNoCall)
{
    const QByteArray text("hello");
    EXPECT_FALSE(QCoro::waitFor(adapter_.write(text, QStringLiteral("text"), QStringLiteral("ev_1"), true, QStringLiteral("1:1"),
                                               QStringLiteral("s0"))));
    EXPECT_FALSE(QCoro::waitFor(adapter_.requestReadPermission(QStringLiteral("s0"))));
    // An empty session counts as a mismatch too; it doesn't stand for the current one.
    EXPECT_FALSE(QCoro::waitFor(adapter_.requestReadPermission(QString())));
    EXPECT_FALSE(QCoro::waitFor(adapter_.openPermissionSettings(QStringLiteral("s0"))));
    // writeIfRevision takes no session, so auto-apply being off is what stops it. It stays off
    // below, where the explicit write still goes through.
    adapter_.setAutoApply(false);
    EXPECT_FALSE(QCoro::waitFor(adapter_.writeIfRevision(text, QStringLiteral("text"), QStringLiteral("ev_1"), QStringLiteral("1:1"))));
    EXPECT_TRUE(calls_.isEmpty()) << calls_.join(u", ").toStdString();

    // The same calls in the adapter's own session do reach the host.
    EXPECT_TRUE(QCoro::waitFor(adapter_.write(text, QStringLiteral("text"), QStringLiteral("ev_1"), true, QStringLiteral("1:1"),
                                              QStringLiteral("s1"))));
    EXPECT_EQ(adapter_.ownedEventId(), QStringLiteral("ev_1"));
    EXPECT_TRUE(QCoro::waitFor(adapter_.openPermissionSettings(QStringLiteral("s1"))));
    EXPECT_EQ(calls_, (QStringList {QStringLiteral("write"), QStringLiteral("openPermissionSettings")}));
}

} // namespace
} // namespace tavlimo::clipboard
