// A whole input stream read into memory in one pass, with its newlines
// counted as it arrives, so that what is counted is what is parsed. Pipes,
// FIFOs and the standard input read like regular files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class work_pool;

class input_text {
 public:
  input_text() = default;
  input_text(const input_text&) = delete;
  input_text& operator=(const input_text&) = delete;
  ~input_text();

  // Reads `file` from its current position to its end. False at a read
  // error; a failed allocation ends the program with the memory message
  // for `name`.
  bool read(std::FILE* file, const char* name);

  // Reads a regular file of at least `least` bytes from its start in parts, each
  // read and its newlines counted on a thread of `pool` or the calling
  // thread. False, with nothing read and the stream untouched, for any
  // other stream, a file that changes size while it is read or a read that
  // fails: read() then reads it. A failed allocation ends the program.
  bool read_in_parts(std::FILE* file, work_pool& pool, std::size_t least, const char* name);

  // After read_in_parts: the parts, part k being bytes part_begin(k) ..
  // part_begin(k + 1) - 1, with newlines_before(k) newlines before it. No
  // part after read().
  int parts() const { return parts_; }
  std::size_t part_begin(int k) const { return part_begin_[k]; }
  std::int64_t newlines_before(int k) const { return newlines_before_[k]; }

  // The bytes read, followed by a NUL byte that is not part of them.
  const unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }
  std::int64_t newlines() const { return newlines_; }
  // Where the text after the last newline begins (all of it when there is
  // no newline).
  const unsigned char* last_line() const { return bytes_ + last_line_; }

  // Hands the memory of the bytes before `done` back to the system once it
  // is many megabytes, so that a large text and the records parsed from it
  // are not held in full at the same time. Those bytes must not be read
  // again.
  void discard_before(const unsigned char* done) {
    if (static_cast<std::size_t>(done - bytes_) >= discarded_ + kDiscardStep) discard_pages(done);
  }

  // Releases the bytes.
  void release();

 private:
  // The most parts of a text read in parts.
  static constexpr int kMaxParts = 64;

  // Parsed text is handed back in steps of this size.
  static constexpr std::size_t kDiscardStep = std::size_t{32} << 20;

  void reserve(std::size_t capacity, const char* name);
  void discard_pages(const unsigned char* done);

  unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes, not counting the sentinel
  std::int64_t newlines_ = 0;
  std::size_t last_line_ = 0;
  std::size_t discarded_ = 0;  // bytes from the start handed back
  int parts_ = 0;
  std::size_t part_begin_[kMaxParts + 1] = {};
  std::int64_t newlines_before_[kMaxParts + 1] = {};
};
