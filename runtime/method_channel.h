#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/standard_method_codec.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>

namespace tavlimo::runtime {

// A named channel for method calls over one end of the messenger, in the standard method codec.
class MethodChannel {
public:
    using ResultCallback = std::function<void(MethodResult)>;
    using CallHandler = std::function<void(const MethodCall& call, ResultCallback result)>;

    MethodChannel(QString name, BinaryMessenger* messenger) : name_(std::move(name)), messenger_(messenger) {}

    const QString& name() const { return name_; }

    void invokeMethod(const QString& method, const QVariant& arguments, ResultCallback callback) const;
    // The same as a coroutine: completes with the other side's answer.
    QCoro::Task<MethodResult> call(QString method, QVariant arguments = {}) const;

    // A call whose bytes do not decode is answered with "MALFORMED_CALL"; an empty handler removes it.
    void setMethodCallHandler(CallHandler handler) const;

private:
    QString name_;
    BinaryMessenger* messenger_;
};

} // namespace tavlimo::runtime
