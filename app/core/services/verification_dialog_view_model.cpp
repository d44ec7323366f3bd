/*
 * Turns the waiting connections and a message table into the texts and rows that the dialog shows.
 * Texts and rows are worked out from the stored state on each read, and the setters here emit one
 * shared signal, so a single change makes the bindings read all properties again.
 */
#include "app/core/services/verification_dialog_view_model.h"

#include "app/l10n/app_localizations.h"

#include <QVariantMap>

namespace tavlimo {

namespace {

const AppLocalizations& tableOr(const AppLocalizations* table)
{
    return table ? *table : AppLocalizations::lookup(QStringLiteral("en"));
}

} // namespace

void VerificationDialogViewModel::setLocalizations(const AppLocalizations* table)
{
    texts_ = table;
    emit changed();
}

QString VerificationDialogViewModel::title() const { return tableOr(texts_).connectionVerification(); }

QVariantList VerificationDialogViewModel::devices() const
{
    QVariantList rows;
    for (const auto& request : devices_) {
        QVariantMap row;
        row.insert(QStringLiteral("icon"), request.deviceIcon());
        row.insert(QStringLiteral("name"), request.deviceName());
        // An unknown address becomes an empty text, so the row has its "ip" entry in either case.
        row.insert(QStringLiteral("ip"), request.ip.value_or(QString()));
        rows << row;
    }
    return rows;
}

QString VerificationDialogViewModel::promptText() const
{
    // Counts of 0 and 1 share the singular text; from 2 on the number goes into the plural one.
    if (pendingCount_ < 2)
        return tableOr(texts_).verifyingNewDeviceConnection();
    return tableOr(texts_).verifyingMultipleDevicesConnection(QString::number(pendingCount_));
}

QString VerificationDialogViewModel::hintText() const { return tableOr(texts_).enterVerificationCodeOnWeb(); }

QString VerificationDialogViewModel::rejectLabel() const
{
    if (pendingCount_ < 2)
        return tableOr(texts_).rejectConnection();
    return tableOr(texts_).rejectRemainingConnections(QString::number(pendingCount_));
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
    // Three requests give a count of 3, until a later setPendingCount replaces it.
    pendingCount_ = static_cast<int>(requests.size());
    emit changed();
}

void VerificationDialogViewModel::reject()
{
    if (rejectHandler_)
        rejectHandler_();
}

} // namespace tavlimo
