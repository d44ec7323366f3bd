#pragma once

#include <QString>

#include <optional>

namespace tavlimo {

// A short keyed digest of the current hour that tells, from a DNS-SD announcement alone, whether
// the announcing device is signed in to the same account, without publishing the account id: an
// onlooker sees 16 hexadecimal characters that change every hour.
class AccountHint {
public:
    static constexpr qint64 kHourMs = 3'600'000;

    // Whole hours since the Unix epoch (UTC), rounded towards minus infinity.
    static qint64 hourOf(qint64 nowMs);
    // The first 8 bytes of HMAC-SHA256(SHA-256(label + account id), decimal hour) in lower-case hex.
    static QString compute(const QString& accountId, qint64 hour);
    static QString current(const QString& accountId, qint64 nowMs);
    // Whether `hint` is the account's hint of the receiver's hour or one of its two neighbours.
    // The announced epoch only rules out announcements more than an hour away; it does not pick
    // the candidate. The comparison takes the same time wherever the texts differ.
    static bool matches(const QString& accountId, const QString& hint, std::optional<qint64> epoch, qint64 nowMs);

private:
    static QByteArray hintKey(const QString& accountId);
    static QString toHex(const QByteArray& bytes);
};

} // namespace tavlimo
