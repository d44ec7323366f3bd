#pragma once

#include <QString>

namespace tavlimo {

// The dialog's texts under their message keys. English only until the localisation tables exist;
// the keys are those of the application's message tables, so the switch is a lookup change.
class VerificationTexts {
public:
    static QString connectionVerification() { return QStringLiteral("Connection Verification"); }
    static QString verifyingNewDeviceConnection()
    {
        return QStringLiteral("A new device is trying to connect, please confirm the verification code:");
    }
    static QString verifyingMultipleDevicesConnection(const QString& count)
    {
        return count + QStringLiteral(" devices are trying to connect, please confirm the verification code:");
    }
    static QString enterVerificationCodeOnWeb()
    {
        return QStringLiteral("Please enter this verification code on the web client to complete the connection");
    }
    static QString rejectConnection() { return QStringLiteral("Reject connection"); }
    static QString rejectRemainingConnections(const QString& count)
    {
        return QStringLiteral("Reject remaining ") + count + QStringLiteral(" connections");
    }
};

} // namespace tavlimo
