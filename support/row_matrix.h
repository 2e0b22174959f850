// A two-dimensional array of R rows by C columns: one contiguous block of
// R x C elements and an array of R row pointers into it, row r beginning at
// element r x C. Zero rows are allowed; release never reads a row pointer.
#pragma once

#include <cstddef>

#include "fatal.h"

template <class T>
class row_matrix {
 public:
  row_matrix() = default;
  row_matrix(const row_matrix&) = delete;
  row_matrix& operator=(const row_matrix&) = delete;
  ~row_matrix() { release(); }

  // Allocates the block, then the pointer array; either failure reports
  // `name`. The elements are left unset.
  void allocate(std::size_t rows, std::size_t cols, const char* name) {
    release();
    std::size_t elements = 0;
    if (!checked_product(rows, cols, elements)) fatal_no_memory(name);
    block_ = alloc_array<T>(elements, name);
    rows_ = alloc_array<T*>(rows, name);
    for (std::size_t r = 0; r < rows; ++r) rows_[r] = block_ + r * cols;
    row_count_ = rows;
    col_count_ = cols;
  }

  // Frees the block, then the pointer array.
  void release() {
    release_array(block_);
    release_array(rows_);
    row_count_ = 0;
    col_count_ = 0;
  }

  T* operator[](std::size_t r) const { return rows_[r]; }
  T* data() const { return block_; }
  std::size_t rows() const { return row_count_; }
  std::size_t cols() const { return col_count_; }
  bool allocated() const { return rows_ != nullptr; }

 private:
  T* block_ = nullptr;
  T** rows_ = nullptr;
  std::size_t row_count_ = 0;
  std::size_t col_count_ = 0;
};
