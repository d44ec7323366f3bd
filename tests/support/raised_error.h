#pragma once

#include <QString>

#include <exception>
#include <typeinfo>

namespace tavlimo::test {

// What `action` raised, as one text a test can compare: the message of an `Error` (its
// `message()`, or `what()` for errors without one), "<none>" when nothing was raised, and
// "<other: ...>" for any other exception, so a wrong error kind fails with a readable diff.
template <typename Error, typename Action> QString raisedMessage(Action&& action)
{
    try {
        action();
    } catch (const Error& error) {
        if constexpr (requires { error.message(); })
            return error.message();
        else
            return QString::fromUtf8(error.what());
    } catch (const std::exception& other) {
        return QStringLiteral("<other: %1: %2>").arg(QString::fromLatin1(typeid(other).name()), QString::fromUtf8(other.what()));
    }
    return QStringLiteral("<none>");
}

} // namespace tavlimo::test
