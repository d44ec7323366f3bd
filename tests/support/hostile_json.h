#pragma once

#include <QByteArray>

namespace tavlimo::test {

// An object whose member "a" holds `lists` lists, each inside the one before: {"a":[[…]]}, the
// whole nested `lists` + 1 deep. 200,000 lists make 400 KB.
inline QByteArray nestedObject(int lists)
{
    return "{\"a\":" + QByteArray(lists, '[') + QByteArray(lists, ']') + "}";
}

// The same, with `member` (a complete "key":value text) before "a".
inline QByteArray nestedObject(int lists, const QByteArray& member)
{
    return "{" + member + ",\"a\":" + QByteArray(lists, '[') + QByteArray(lists, ']') + "}";
}

} // namespace tavlimo::test
