/*
 * Writes and reads codebooks as text and frees their centres. Reading checks the header and its
 * ranges before it allocates, then fills the centres row by row and accepts only blank lines after
 * the last. A codebook has no destructor, so each failure after the allocation releases it before
 * reporting, and a caller releases the one it is given.
 */
#include "codebook_file.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "allocation.h"
#include "fatal.h"
#include "text_lines.h"

namespace {

constexpr int kMostCentres = 32768;  // symbols are 16-bit
constexpr int kMostDimensions = 1 << 20;

}  // namespace

void release_codebook(codebook& book) {
  release_array(book.centres);
  book = codebook{};
}

bool write_codebook(std::FILE* out, const codebook& book) {
  if (std::fprintf(out, "Codebook: %d Dimension: %d\n", book.size, book.dimension) < 0) {
    return false;
  }
  const auto dim = static_cast<std::size_t>(book.dimension);
  for (std::size_t j = 0; j < static_cast<std::size_t>(book.size); ++j) {
    for (std::size_t d = 0; d < dim; ++d) {
      // The last value of a row takes the newline, the others a blank: with dimension 3, d = 0 and
      // 1 end in a blank and d = 2 ends the line.
      if (std::fprintf(out, d + 1 < dim ? "%.17g " : "%.17g\n", book.centres[j * dim + d]) < 0) {
        return false;
      }
    }
  }
  return true;
}

codebook read_codebook(const char* file_name) {
  text_lines lines("codebook", file_name);
  codebook book;
  if (!lines.next()) lines.fail("no header: the file is empty");
  const char* at = lines.line();
  long size = 0, dimension = 0;
  // Each reader moves at past what it took, so anything left at the end is surplus text and fails
  // the header.
  if (!text_lines::read_word(at, "Codebook:") || !text_lines::read_int(at, size) ||
      !text_lines::read_word(at, "Dimension:") || !text_lines::read_int(at, dimension) ||
      *at != '\0') {
    lines.fail("not a header \"Codebook: K Dimension: D\"");
  }
  if (size < 1 || size > kMostCentres) lines.fail("the number of centres must be 1 to 32768");
  if (dimension < 1 || dimension > kMostDimensions) {
    lines.fail("the dimension must be 1 to 1048576");
  }
  book.size = static_cast<int>(size);
  book.dimension = static_cast<int>(dimension);
  const auto dim = static_cast<std::size_t>(dimension);
  std::size_t entries = 0;
  // The ranges alone do not bound the product enough: 32768 centres of 1048576 values are 2^35
  // entries, more than a 32-bit size_t holds.
  if (!checked_product(static_cast<std::size_t>(size), dim, entries)) fatal_no_memory("codebook");
  book.centres = alloc_array<double>(entries, "codebook");
  for (std::size_t j = 0; j < static_cast<std::size_t>(size); ++j) {
    if (!lines.next()) {
      release_codebook(book);
      lines.fail(("the file ends before centre " + std::to_string(j + 1)).c_str());
    }
    at = lines.line();
    for (std::size_t d = 0; d < dim; ++d) {
      if (!text_lines::read_number(at, book.centres[j * dim + d])) {
        release_codebook(book);
        lines.fail(("centre " + std::to_string(j + 1) + ": value " + std::to_string(d + 1) +
                    " is missing or not a finite number")
                       .c_str());
      }
    }
    if (*at != '\0') {
      release_codebook(book);
      lines.fail(
          ("centre " + std::to_string(j + 1) + ": more than " + std::to_string(dim) + " values")
              .c_str());
    }
  }
  // Blank lines are skipped only here; between centres a blank line is read as a centre and fails
  // at its first value.
  while (lines.next()) {
    if (!lines.blank()) {
      release_codebook(book);
      lines.fail("more lines than the header's centres");
    }
  }
  return book;
}
