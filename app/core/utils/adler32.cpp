#include "app/core/utils/adler32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLIMO_ADLER32_AVX2 1
#endif

namespace tavlimo {

namespace {

constexpr quint32 kModulus = 65521;

// zlib's own routine, for what is left over and for processors without AVX2; it takes 32-bit
// lengths, so a buffer goes in steps.
quint32 adlerScalar(quint32 value, const unsigned char* data, qsizetype length)
{
    while (length > 0) {
        const uInt step = uInt(std::min<qsizetype>(length, 1 << 30));
        value = quint32(::adler32(uLong(value), data, step));
        data += step;
        length -= step;
    }
    return value;
}

#if defined(TAVLIMO_ADLER32_AVX2)

__attribute__((target("avx2"))) quint32 horizontalSum(__m256i lanes)
{
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    return quint32(_mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(2, 3, 0, 1)))));
}

// Whole groups of 32 bytes. Within a block short enough that no 32-bit sum can overflow, a group
// adds its bytes to the first sum, and to the second its bytes weighted 32 down to 1 plus 32
// times the first sum as it stood before the group; both are reduced once per block.
__attribute__((target("avx2"))) quint32 adlerAvx2(quint32 value, const unsigned char* data, qsizetype groups)
{
    // Blocks of 173 groups (5536 bytes) keep the sums below 2^32, as zlib's 5552 bytes do.
    constexpr qsizetype kGroupsPerBlock = 173;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    quint64 first = value & 0xffff;
    quint64 second = value >> 16;
    while (groups > 0) {
        const qsizetype inBlock = std::min(groups, kGroupsPerBlock);
        __m256i byteSums = zero;
        __m256i weighted = zero;
        __m256i earlierSums = zero;
        for (qsizetype group = 0; group < inBlock; ++group, data += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
            earlierSums = _mm256_add_epi32(earlierSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        const quint64 blockBytes = quint64(inBlock) * 32;
        second += first * blockBytes + horizontalSum(weighted) + 32 * quint64(horizontalSum(earlierSums));
        first += horizontalSum(byteSums);
        first %= kModulus;
        second %= kModulus;
        groups -= inBlock;
    }
    return quint32(second << 16 | first);
}

#endif

} // namespace

quint32 adler32(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype length = bytes.size();
    quint32 value = 1;
#if defined(TAVLIMO_ADLER32_AVX2)
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2) {
        const qsizetype groups = length / 32;
        value = adlerAvx2(value, data, groups);
        data += groups * 32;
        length -= groups * 32;
    }
#endif
    return adlerScalar(value, data, length);
}

} // namespace tavlimo
