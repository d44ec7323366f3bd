#include "app/core/services/account/account_hint.h"

#include "app/core/config/protocol_labels.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tavlimo {

qint64 AccountHint::hourOf(qint64 nowMs)
{
    qint64 hour = nowMs / kHourMs;
    if (nowMs % kHourMs != 0 && nowMs < 0)
        --hour;
    return hour;
}

QString AccountHint::compute(const QString& accountId, qint64 hour)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::number(hour), hintKey(accountId),
                                                            QCryptographicHash::Sha256);
    return toHex(mac.left(8));
}

QString AccountHint::current(const QString& accountId, qint64 nowMs)
{
    return compute(accountId, hourOf(nowMs));
}

bool AccountHint::matches(const QString& accountId, const QString& hint, std::optional<qint64> epoch, qint64 nowMs)
{
    const qint64 hour = hourOf(nowMs);
    // Compared against the bounds: the announced epoch is outside input and may sit at the
    // edge of the range, where a difference would overflow.
    if (epoch && (*epoch < hour - 1 || *epoch > hour + 1))
        return false;
    for (const qint64 candidate : {hour - 1, hour, hour + 1}) {
        const QString expected = compute(accountId, candidate);
        if (expected.size() != hint.size())
            continue;
        ushort difference = 0;
        for (qsizetype i = 0; i < expected.size(); ++i)
            difference |= expected.at(i).unicode() ^ hint.at(i).unicode();
        if (difference == 0)
            return true;
    }
    return false;
}

QByteArray AccountHint::hintKey(const QString& accountId)
{
    return QCryptographicHash::hash(QByteArray(labels::kAccountHint) + accountId.toUtf8(), QCryptographicHash::Sha256);
}

QString AccountHint::toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace tavlimo
