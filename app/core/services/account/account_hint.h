#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tavlimo {

// A short keyed digest of the current hour that tells, from a DNS-SD announcement alone, whether
// the announcing device is signed in to the same account, without naming the account: an
// onlooker sees 16 hexadecimal characters that change every hour. The key is the account's
// membership hint key (AccountMembership), which the account id alone does not give, so nobody
// can test candidate account ids against a hint.
class AccountHint {
public:
    static constexpr qint64 kHourMs = 3'600'000;

    // Whole hours since the Unix epoch (UTC), rounded towards minus infinity.
    static qint64 hourOf(qint64 nowMs);
    // The first 8 bytes of HMAC-SHA256(hint key, decimal hour) in lower-case hex.
    static QString compute(QByteArrayView hintKey, qint64 hour);
    static QString current(QByteArrayView hintKey, qint64 nowMs);
    // Whether `hint` is the key's hint of the receiver's hour or one of its two neighbours.
    // The announced epoch only rules out announcements more than an hour away; it does not pick
    // the candidate. The comparison takes the same time wherever the texts differ.
    static bool matches(QByteArrayView hintKey, const QString& hint, std::optional<qint64> epoch, qint64 nowMs);
};

} // namespace tavlimo
