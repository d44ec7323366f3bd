/*
 * Holds what the verification dialog shows: the code, the requesting devices and how many are
 * pending. Every setter emits the one signal changed(), even for an equal value, and the getters
 * build their texts and rows afresh on each read.
 */
#include "app/features/verification/verification_dialog_view_model.h"

#include "app/features/verification/verification_texts.h"

#include <QVariantMap>

namespace tavlimo {

QString VerificationDialogViewModel::title() const
{
    return VerificationTexts::connectionVerification();
}

QVariantList VerificationDialogViewModel::devices() const
{
    QVariantList rows;
    for (const auto& request : devices_) {
        QVariantMap row;
        row.insert(QStringLiteral("icon"), request.deviceIcon());
        row.insert(QStringLiteral("name"), request.deviceName());
        // A request without an address still gets the key, with an empty string.
        row.insert(QStringLiteral("ip"), request.ip.value_or(QString()));
        rows << row;
    }
    return rows;
}

QString VerificationDialogViewModel::promptText() const
{
    // Zero pending requests read like one; from 2 on the number is part of the text, as in "3
    // devices are trying to connect".
    if (pendingCount_ < 2)
        return VerificationTexts::verifyingNewDeviceConnection();
    return VerificationTexts::verifyingMultipleDevicesConnection(QString::number(pendingCount_));
}

QString VerificationDialogViewModel::hintText() const
{
    return VerificationTexts::enterVerificationCodeOnWeb();
}

QString VerificationDialogViewModel::rejectLabel() const
{
    if (pendingCount_ < 2)
        return VerificationTexts::rejectConnection();
    return VerificationTexts::rejectRemainingConnections(QString::number(pendingCount_));
}

void VerificationDialogViewModel::setCode(const QString& code)
{
    code_ = code;
    emit changed();
}

void VerificationDialogViewModel::setPendingCount(int count)
{
    pendingCount_ = count;
    emit changed();
}

void VerificationDialogViewModel::setDevices(const QList<VerificationRequest>& requests)
{
    devices_ = requests;
    // The count follows the list here, but a later setPendingCount() can set it apart from the
    // number of rows.
    pendingCount_ = static_cast<int>(requests.size());
    emit changed();
}

void VerificationDialogViewModel::reject()
{
    // Without a handler a rejection does nothing.
    if (rejectHandler_)
        rejectHandler_();
}

} // namespace tavlimo
