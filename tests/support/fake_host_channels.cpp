/*
 * Registers handlers on the log-in item and updater channels that answer from public fields, so a
 * test can change the answers between calls. The handlers capture this object, and the destructor
 * clears both channels through the same messenger, which must therefore outlive it.
 */
#include "tests/support/fake_host_channels.h"

#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_updater.h"
#include "runtime/method_channel.h"

namespace tavlimo::test {

using runtime::MethodCall;
using runtime::MethodChannel;
using runtime::MethodResult;

FakeHostChannels::FakeHostChannels(runtime::BinaryMessenger* hostEnd) : hostEnd_(hostEnd)
{
    MethodChannel(QString::fromLatin1(LaunchAtStartupService::channelName), hostEnd_)
        .setMethodCallHandler([this](const MethodCall& call, MethodChannel::ResultCallback result) {
            // Checked before the method name, so an unsupported log-in item answers false to every
            // call, even one that would otherwise get notImplemented.
            if (!loginItemSupported)
                return result(MethodResult::success(false));
            if (call.method == QLatin1String("isSupported"))
                return result(MethodResult::success(true));
            if (call.method == QLatin1String("isEnabled"))
                return result(MethodResult::success(loginItemEnabled));
            if (call.method == QLatin1String("setEnabled")) {
                if (!refuseLoginItemChanges)
                    loginItemEnabled = call.arguments.toBool();
                return result(MethodResult::success(true));
            }
            result(MethodResult::notImplemented());
        });
    MethodChannel(QString::fromLatin1(MacosUpdater::channelName), hostEnd_)
        .setMethodCallHandler([this](const MethodCall&, MethodChannel::ResultCallback result) {
            // Counts each call on the updater channel, whatever its method.
            ++updateChecks;
            result(MethodResult::success(false));
        });
}

FakeHostChannels::~FakeHostChannels()
{
    // An empty handler replaces the one holding this object's pointer, so a later call cannot
    // reach a destroyed fake.
    MethodChannel(QString::fromLatin1(LaunchAtStartupService::channelName), hostEnd_).setMethodCallHandler({});
    MethodChannel(QString::fromLatin1(MacosUpdater::channelName), hostEnd_).setMethodCallHandler({});
}

} // namespace tavlimo::test
