/*
 * Adds up one mixed term per 8-byte word, then mixes the total with the byte count.
 */
#include "content_checksum.h"

#include <cstring>

namespace {

// A 64-bit finaliser with full avalanche: every input bit changes about
// half of the output bits.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

constexpr std::uint64_t kPlace = 0x9e3779b97f4a7c15u;

std::uint64_t word_term(std::uint64_t word, std::uint64_t place) {
  // The place is mixed first, so equal words at different places give different terms; the + 1
  // matters because mix(0) is 0.
  return mix(word ^ mix((place + 1) * kPlace));
}

}  // namespace

std::uint64_t checksum_words(const unsigned char* bytes, std::size_t size,
                             std::uint64_t first_word) {
  std::uint64_t sum = 0;
  const std::size_t words = size / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + 8 * i, 8);
    sum += word_term(word, first_word + i);
  }
  if (const std::size_t rest = size % 8; rest != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + 8 * words, rest);
    sum += word_term(word, first_word + words);
  }
  return sum;
}

// The size separates contents whose sums agree, such as "ab" and "ab" plus a zero byte, both
// padded to the same word.
std::uint64_t finish_checksum(std::uint64_t sum, std::uint64_t size) {
  return mix(sum ^ mix(size ^ kPlace));
}
