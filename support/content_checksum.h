// A checksum of a file's content that can be taken in pieces: each 8-byte
// word contributes a mix of its value and its place, and the contributions
// are added, so pieces summed in any order give the checksum of the whole.
#pragma once

#include <cstddef>
#include <cstdint>

// The contribution of the `size` bytes at `bytes`, which begin at word
// `first_word` of the content (byte offset 8 * first_word). Only the last
// piece of a content may end inside a word; its missing bytes count as 0.
std::uint64_t checksum_words(const unsigned char* bytes, std::size_t size,
                             std::uint64_t first_word);

// The checksum of a whole content of `size` bytes from the sum of its
// pieces' contributions.
std::uint64_t finish_checksum(std::uint64_t sum, std::uint64_t size);

// The checksum of `size` bytes held in one piece.
inline std::uint64_t content_checksum(const unsigned char* bytes, std::size_t size) {
  return finish_checksum(checksum_words(bytes, size, 0), size);
}
