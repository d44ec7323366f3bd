/*
 * Turns a time into an hour number and that number into a keyed hint. For one moment, current
 * gives a single hint, while matches recomputes the hints of three hours, so two clocks on either
 * side of an hour change still agree. Nothing is stored between calls.
 */
#include "app/core/services/account/account_hint.h"

#include <QByteArray>

#include <sodium.h>

namespace tavlimo {

qint64 AccountHint::hourOf(qint64 nowMs)
{
    // Division rounds towards zero, so -1 ms gives 0 with remainder -1 and needs the step down to
    // hour -1. Exactly -3'600'000 ms leaves no remainder and stays at -1.
    qint64 hour = nowMs / kHourMs;
    if (nowMs % kHourMs != 0 && nowMs < 0)
        --hour;
    return hour;
}

QString AccountHint::compute(QByteArrayView hintKey, qint64 hour)
{
    const QByteArray message = QByteArray::number(hour);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(hintKey.data()),
                                static_cast<size_t>(hintKey.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<unsigned long long>(message.size()));
    crypto_auth_hmacsha256_final(&state, mac);
    // The state holds material derived from the key, so it is wiped before the stack frame is
    // left.
    sodium_memzero(&state, sizeof state);
    const QString hint = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), 8).toHex());
    sodium_memzero(mac, sizeof mac);
    return hint;
}

QString AccountHint::current(QByteArrayView hintKey, qint64 nowMs)
{
    return compute(hintKey, hourOf(nowMs));
}

bool AccountHint::matches(QByteArrayView hintKey, const QString& hint, std::optional<qint64> epoch, qint64 nowMs)
{
    const qint64 hour = hourOf(nowMs);
    // Compared against the bounds: the announced epoch is outside input and may sit at the
    // edge of the range, where a difference would overflow.
    if (epoch && (*epoch < hour - 1 || *epoch > hour + 1))
        return false;
    for (const qint64 candidate : {hour - 1, hour, hour + 1}) {
        const QString expected = compute(hintKey, candidate);
        // The loop below indexes both texts by the length of the expected one, so a shorter hint
        // must not reach it.
        if (expected.size() != hint.size())
            continue;
        // Differing bits collect here without an early exit. Zero remains only if all characters
        // are equal, so upper-case hex does not match.
        ushort difference = 0;
        for (qsizetype i = 0; i < expected.size(); ++i)
            difference |= expected.at(i).unicode() ^ hint.at(i).unicode();
        if (difference == 0)
            return true;
    }
    return false;
}

} // namespace tavlimo
