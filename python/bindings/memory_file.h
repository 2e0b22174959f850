// A model file written to memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fatal.h"

// An open stream whose bytes are complete once it is closed.
class memory_file {
 public:
  memory_file() : file_(open_memstream(&bytes_, &size_)) {
    if (file_ == nullptr) fatal_no_memory("model_file");
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(bytes_);
  }
  std::FILE* get() const { return file_; }

  std::string close() {
    const bool failed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed) fatal_no_memory("model_file");
    return std::string(bytes_, size_);
  }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};
