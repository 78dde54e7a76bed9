// The carry-less-multiplication kernel: the only code built for PCLMULQDQ, and
// called only when the processor reports it.
#include "vlcrypt/gf_mul.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace vlcrypt {

__attribute__((target("pclmul,sse4.1"))) void gf128_mul_clmul(std::uint8_t r[16], const std::uint8_t a[16],
                                                             const std::uint8_t b[16]) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Byte-reverse so lane 0 holds the low 64 bits of the big-endian number.
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)), swap);
    __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), swap);
    __m128i lo = _mm_clmulepi64_si128(x, y, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, y, 0x11);
    __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(x, y, 0x01), _mm_clmulepi64_si128(x, y, 0x10));
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    // hi * x^128 = hi * (x^7 + x^2 + x + 1), folded twice.
    const __m128i poly = _mm_set_epi64x(0, 0x87);
    __m128i t = _mm_clmulepi64_si128(hi, poly, 0x01);  // upper word of hi times poly: up to 71 bits
    hi = _mm_xor_si128(hi, _mm_srli_si128(t, 8));       // its part above 64 bits lands in hi's lower word
    lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(hi, poly, 0x00));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm_shuffle_epi8(lo, swap));
}

}  // namespace vlcrypt

#else

namespace vlcrypt {
void gf128_mul_clmul(std::uint8_t r[16], const std::uint8_t a[16], const std::uint8_t b[16]) {
    gf128_mul_portable(r, a, b);
}
}  // namespace vlcrypt

#endif
