#include "vectornu.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The newline bytes of a block, sixteen bytes at a time where SSE2 is there:
// each match adds one to its byte lane, and the lanes are summed before
// any can pass 255.
std::int64_t count_newlines(const char* block, std::size_t size) {
  std::int64_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, newline));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  return count + std::count(block + i, block + size, '\n');
}

}  // namespace

std::int64_t VectorNum(const char* block, std::size_t size) {
  return count_newlines(block, size);
}
