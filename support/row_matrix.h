// A two-dimensional array of R rows by C columns: one contiguous block of
// R x C elements and an array of R row pointers into it, row r beginning at
// element r x C. Zero rows are allowed; release never reads a row pointer.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "allocation.h"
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
    point_rows(rows, cols);
  }

  // As allocate, but false instead of the message when the memory is not
  // there (the matrix is then empty).
  bool try_allocate(std::size_t rows, std::size_t cols) {
    release();
    std::size_t elements = 0, bytes = 0, pointer_bytes = 0;
    if (!checked_product(rows, cols, elements) || !checked_product(elements, sizeof(T), bytes) ||
        !checked_product(rows, sizeof(T*), pointer_bytes)) {
      return false;
    }
    block_ = static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes));
    rows_ = static_cast<T**>(std::malloc(pointer_bytes == 0 ? 1 : pointer_bytes));
    if (block_ == nullptr || rows_ == nullptr) {
      release();
      return false;
    }
    point_rows(rows, cols);
    return true;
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
  void point_rows(std::size_t rows, std::size_t cols) {
    for (std::size_t r = 0; r < rows; ++r) rows_[r] = block_ + r * cols;
    row_count_ = rows;
    col_count_ = cols;
  }

  T* block_ = nullptr;
  T** rows_ = nullptr;
  std::size_t row_count_ = 0;
  std::size_t col_count_ = 0;
};
