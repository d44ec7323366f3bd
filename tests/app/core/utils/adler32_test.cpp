// The wide Adler-32 gives zlib's value for every buffer: every length around its groups of 32 and
// its blocks, and the bytes that push its sums furthest (all 0xff).

#include "app/core/utils/adler32.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <zlib.h>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

quint32 zlibAdler(const QByteArray& bytes)
{
    return quint32(::adler32(::adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                             uInt(bytes.size())));
}

} // namespace

TEST(Adler32, GivesZlibsValueForEveryBuffer)
{
    QRandomGenerator random(20261227);
    std::vector<qsizetype> lengths;
    for (qsizetype length = 0; length < 300; ++length)
        lengths.push_back(length);
    for (const qsizetype block : {5536, 5552, 2 * 5536, 173 * 32 * 7})
        for (qsizetype delta = -33; delta <= 33; ++delta)
            lengths.push_back(block + delta);
    lengths.push_back(5 * 1024 * 1024);
    for (const qsizetype length : lengths) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        ASSERT_EQ(adler32(bytes), zlibAdler(bytes)) << length;
        const QByteArray heaviest(length, char(0xff));
        ASSERT_EQ(adler32(heaviest), zlibAdler(heaviest)) << length;
    }
    EXPECT_EQ(adler32(QByteArrayView()), 1u);
}
