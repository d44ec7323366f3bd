/*
 * Makes one host channel call and folds its outcomes into a HostBoolAnswer, so callers test
 * `failed` first and read `value` otherwise.
 */
#include "app/core/services/host_channel_call.h"

#include "runtime/method_channel.h"

namespace tavlimo {

QCoro::Task<HostBoolAnswer> HostChannelCall::askBool(runtime::BinaryMessenger* messenger, QString channel,
                                                     QString method, QVariant arguments)
{
    const runtime::MethodResult result = co_await runtime::MethodChannel(channel, messenger).call(method, arguments);
    HostBoolAnswer answer;
    if (result.isSuccess()) {
        // The type is checked first because QVariant::toBool would also convert numbers and
        // strings; a successful non-bool reply counts as false, not as a failure.
        answer.value = result.value.typeId() == QMetaType::Bool && result.value.toBool();
    } else if (result.isNotImplemented()) {
        answer.failed = true;
        answer.error = QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
                           .arg(method, channel);
    } else {
        answer.failed = true;
        answer.error = result.describe();
    }
    co_return answer;
}

} // namespace tavlimo
