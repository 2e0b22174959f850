#include "allocation.h"

#include <sys/mman.h>

void* alloc_large_block(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{1} << 21;
  if (!fits_in_memory(bytes)) return nullptr;
  if (bytes < 2 * kHugePage) return std::malloc(bytes == 0 ? 1 : bytes);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) return nullptr;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void prefault_block(void* block, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // From the end backwards, so that this thread and the one that fills the
  // block from its start each map about half of it.
  constexpr std::size_t kChunk = std::size_t{32} << 20;
  char* start = static_cast<char*>(block);
  for (std::size_t end = bytes; end > 0;) {
    // Chunks begin on page boundaries, as madvise requires.
    const std::size_t begin = end > kChunk ? (end - kChunk) & ~std::size_t{4095} : 0;
    if (madvise(start + begin, end - begin, MADV_POPULATE_WRITE) != 0) return;
    end = begin;
  }
#else
  (void)block;
  (void)bytes;
#endif
}
