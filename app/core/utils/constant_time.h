#pragma once

#include <QByteArray>

namespace tavlimo::constant_time {

// Secrets compared this way take the same time wherever two equal-length texts differ, so the
// time of a refusal says nothing about how much of a guess was right. A length difference is
// answered at once: lengths are not secret here.
bool equals(const QByteArray& a, const QByteArray& b);

} // namespace tavlimo::constant_time
