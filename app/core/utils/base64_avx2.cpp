/*
 * Converts the bulk of a Base64 buffer with 256-bit vectors and reports how much input it
 * consumed, leaving the remainder to the caller. Encoding splits 24 bytes into 32 six-bit values
 * and maps them to symbols; decoding checks 32 symbols, maps them to values and packs these into
 * 24 bytes. The vector functions are compiled for AVX2 through a target attribute, so callers must
 * ask available() first. On other processor families the functions take nothing.
 */
#include "app/core/utils/base64_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLIMO_BASE64_AVX2 1
#endif

namespace tavlimo::base64::avx2 {

#if defined(TAVLIMO_BASE64_AVX2)

bool available()
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}

namespace {

// The six-bit values of 24 bytes, one per byte: each group of three bytes is spread over four
// bytes, whose six-bit fields the multiplications move into place.
__attribute__((target("avx2"))) __m256i sextets(__m256i input)
{
    // Bytes b0 b1 b2 become b1 b0 b2 b1, so the little-endian 16-bit words read b0b1 and b1b2 and
    // each six-bit field lies within one word.
    const __m256i spread = _mm256_shuffle_epi8(
        input, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
                                10, 9, 11, 10));
    // The high half of a product acts as a right shift, by 10 for the first field and by 6 for the
    // third.
    const __m256i firstAndThird = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0fc0fc00)),
                                                     _mm256_set1_epi32(0x04000040));
    // The low half acts as a left shift, by 4 and by 8, which puts these fields in the odd bytes.
    const __m256i secondAndFourth = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003f03f0)),
                                                       _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(firstAndThird, secondAndFourth);
}

// Values 0..63 to their symbols: each range of the alphabet adds its own offset.
__attribute__((target("avx2"))) __m256i symbolsOf(__m256i values)
{
    // The saturating subtraction gives 0 for 0..51, 1..10 for digits, 11 for "+" and 12 for "/";
    // upper-case values are then set to 13. So 5 picks 'A' and gives "F", while 52 picks '0' - 52
    // and gives "0".
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

} // namespace

__attribute__((target("avx2"))) qsizetype encodeGroups(char* out, const unsigned char* in, qsizetype length)
{
    qsizetype taken = 0;
    // Byte shuffles stay within a 128-bit half, so each half loads its own 12 bytes; the second
    // load ends at byte 28, hence the bound. Of 56 bytes, 48 are taken.
    for (; taken + 28 <= length; taken += 24, out += 32) {
        const __m256i input
            = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + taken + 12)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + taken)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbolsOf(sextets(input)));
    }
    return taken;
}

__attribute__((target("avx2"))) qsizetype decodeGroups(unsigned char* out, qsizetype capacity,
                                                       const unsigned char* in, qsizetype length)
{
    // A symbol is in the alphabet when the class of its low nibble and that of its high nibble
    // share no bit: every byte outside (controls, "=", anything past ASCII) shares one.
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                0x1a, 0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                                 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What each range of symbols adds to become its value; "/" shares "+"'s high nibble.
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    qsizetype taken = 0;
    // Each store writes 32 bytes, of which 24 count. With 64 symbols and a capacity of 48, the
    // second group would need 56, so 32 symbols are taken.
    for (qsizetype written = 0; taken + 32 <= length && written + 32 <= capacity; taken += 32, written += 24) {
        const __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken));
        // The shift works on 32-bit units, so bits from the neighbouring byte must be masked off.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(symbols, 4), nibble);
        const __m256i low = _mm256_and_si256(symbols, nibble);
        // "=" is 0x3d: its classes 0x1b and 0x02 share a bit, so the loop stops before storing the
        // group.
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClasses, low), _mm256_shuffle_epi8(highClasses, high)))
            break;
        // The comparison yields -1 for "/", which moves its index from 2 to 1: 47 + 16 = 63, while
        // "+" gives 43 + 19 = 62.
        const __m256i slash = _mm256_cmpeq_epi8(symbols, _mm256_set1_epi8('/'));
        const __m256i values
            = _mm256_add_epi8(symbols, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(slash, high)));
        // Four six-bit values to three bytes, in place in each group of four, then packed.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        // Values 19, 22, 5, 46 make the pairs 1238 and 366, then 1238 * 4096 + 366 = 0x4d616e.
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_shuffle_epi8(
            groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9,
                                     8, 14, 13, 12, -1, -1, -1, -1));
        // Each half holds 12 decoded bytes followed by 4 zeros; this closes the gap between the
        // halves.
        const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), packed);
    }
    return taken;
}

#else

bool available() { return false; }
qsizetype encodeGroups(char*, const unsigned char*, qsizetype) { return 0; }
qsizetype decodeGroups(unsigned char*, qsizetype, const unsigned char*, qsizetype) { return 0; }

#endif

} // namespace tavlimo::base64::avx2
