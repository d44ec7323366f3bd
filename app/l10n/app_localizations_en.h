/*
 * Supplies the English wording of every message that AppLocalizations declares, as fixed strings
 * or with an argument joined in.
 */
#pragma once

#include "app/l10n/app_localizations.h"

namespace tavlimo {

class AppLocalizationsEn final : public AppLocalizations {
    Q_OBJECT
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString error() const override { return QStringLiteral("Error"); }
    QString ok() const override { return QStringLiteral("OK"); }
    QString unableToOpenLink() const override
    {
        return QStringLiteral("Couldn't open the link. Please try again later.");
    }
    QString unableToLaunchEmailApp() const override
    {
        // The address is fetched on each call, so this text follows supportEmail() and holds no
        // copy of its own.
        return QStringLiteral("Unable to launch email application. Please send email manually to ") + supportEmail();
    }
    QString clipboardTitle() const override { return QStringLiteral("Clipboard sync"); }
    QString connectionVerification() const override { return QStringLiteral("Connection Verification"); }
    QString verifyingNewDeviceConnection() const override
    {
        return QStringLiteral("A new device is trying to connect, please confirm the verification code:");
    }
    QString verifyingMultipleDevicesConnection(const QString& count) const override
    {
        // The number arrives already formatted as text: "3" gives "3 devices are trying to
        // connect". The wording is plural for any count, so a single device needs
        // verifyingNewDeviceConnection() instead.
        return count + QStringLiteral(" devices are trying to connect, please confirm the verification code:");
    }
    QString enterVerificationCodeOnWeb() const override
    {
        return QStringLiteral("Please enter this verification code on the web client to complete the connection");
    }
    QString rejectConnection() const override { return QStringLiteral("Reject connection"); }
    QString rejectRemainingConnections(const QString& count) const override
    {
        // With "2" this reads "Reject remaining 2 connections"; the spaces around the number
        // belong to the literals.
        return QStringLiteral("Reject remaining ") + count + QStringLiteral(" connections");
    }
    QString encryptionUnavailable() const override
    {
        // The two literals join into one string, so the space at the end of the first is what
        // separates the sentences.
        return QStringLiteral("Encryption is unavailable: the keyring is locked or missing, so no device can connect. "
                              "Devices can connect again once it is unlocked.");
    }
};

} // namespace tavlimo
