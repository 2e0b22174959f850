#include "load_str.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "fatal.h"
#include "report_streams.h"
#include "vectornu.h"

namespace {

bool reader_threads_allowed = false;
constexpr std::size_t kPrefaultBytes = std::size_t{64} << 20;

// Buffered byte input with the number scans of the file format. A number is
// taken as a formatted "%d " scan takes it: optional white space, an
// optional sign, decimal digits, then all white space after it.
//
// The buffer ends in a NUL sentinel, which is neither a digit nor white
// space, so the inner loops test no bounds; reaching the sentinel at the
// buffer's end refills it.
class number_scanner {
 public:
  explicit number_scanner(std::FILE* file) : file_(file) {
    buffer_ = alloc_array<unsigned char>(kCapacity + 1, "TotalBuf");
    next_ = end_ = buffer_;
    *end_ = 0;
  }
  number_scanner(const number_scanner&) = delete;
  number_scanner& operator=(const number_scanner&) = delete;
  ~number_scanner() { release_array(buffer_); }

  bool read_failed() const { return read_failed_; }

  // Skips white space; true when the input ends there.
  bool skip_space_to_end() {
    for (;;) {
      while (is_space(*next_)) ++next_;
      if (next_ != end_) return false;
      if (!refill()) return true;
    }
  }

  // Scans a number whose value must fit a 32-bit signed integer.
  bool scan_int32(std::int32_t& value) {
    std::uint64_t magnitude = 0;
    bool negative = false, too_large = false;
    if (!scan_digits(magnitude, negative, too_large) || too_large) return false;
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (magnitude > limit) return false;
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
  }

  // Scans `count` symbols; false at the first that is missing or invalid.
  // Symbols of one or two digits followed by white space, the common case,
  // take a short path that sees each byte once.
  bool scan_symbols(std::int16_t* symbols, int count) {
    for (int k = 0; k < count; ++k) {
      unsigned char* p = next_;
      unsigned value = static_cast<unsigned>(*p) - '0';
      if (value < 10) {
        ++p;
        const unsigned second = static_cast<unsigned>(*p) - '0';
        if (second < 10) {
          value = value * 10 + second;
          ++p;
        }
        if (is_space(*p)) {
          do ++p;
          while (is_space(*p));
          next_ = p;
          symbols[k] = static_cast<std::int16_t>(value);
          if (next_ == end_) skip_space_to_end();
          continue;
        }
      }
      if (!scan_symbol(symbols[k])) return false;
    }
    return true;
  }

  // Scans a number of any size and keeps the low 16 bits of its two's
  // complement value.
  bool scan_symbol(std::int16_t& value) {
    std::uint64_t magnitude = 0;
    bool negative = false, too_large = false;
    if (!scan_digits(magnitude, negative, too_large)) return false;
    // Arithmetic modulo 2^64 keeps the low bits of the true value exact.
    const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xffffu));
    return true;
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 20;

  static bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool refill() {
    const std::size_t got = std::fread(buffer_, 1, kCapacity, file_);
    if (got == 0 && std::ferror(file_)) read_failed_ = true;
    next_ = buffer_;
    end_ = buffer_ + got;
    *end_ = 0;
    return got > 0;
  }

  // The byte at the scan position, -1 at the end of the input.
  int current() {
    if (next_ == end_ && !refill()) return -1;
    return *next_;
  }

  // The digits accumulate modulo 2^64; `too_large` records whether the
  // value passes 2^32 - 1 (more than ten digits after the leading zeros,
  // or a ten-digit value above it).
  bool scan_digits(std::uint64_t& magnitude, bool& negative, bool& too_large) {
    if (skip_space_to_end()) return false;
    unsigned char c = *next_;
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++next_;
      const int after = current();
      if (after < 0) return false;
      c = static_cast<unsigned char>(after);
    }
    if (!is_digit(c)) return false;
    int significant = 0;
    for (;;) {
      unsigned digit;
      while ((digit = static_cast<unsigned>(*next_) - '0') < 10) {
        significant += (magnitude | digit) != 0;
        magnitude = magnitude * 10 + digit;
        ++next_;
      }
      if (next_ != end_ || !refill()) break;
    }
    too_large = significant > 10 || magnitude > 0xffffffffu;
    skip_space_to_end();
    return true;
  }

  std::FILE* file_;
  unsigned char* buffer_;
  unsigned char* next_;
  unsigned char* end_;
  bool read_failed_ = false;
};

[[noreturn]] void fail_open(const char* file_name) {
  report_err() << "open sequence file " << file_name << " failed!\n";
  fatal_exit(1);
}

[[noreturn]] void fail_number(const number_scanner& scanner, const char* file_name,
                              std::int64_t record) {
  if (scanner.read_failed()) fail_open(file_name);
  report_err() << "sequence file " << file_name << ": record " << record + 1
               << ": missing or invalid number\n";
  fatal_exit(1);
}

// Reads one record; false when the input ended cleanly before it.
bool read_record(number_scanner& scanner, sequence& record, const char* file_name, std::int64_t r) {
  if (scanner.skip_space_to_end()) return false;
  if (!scanner.scan_int32(record.length)) fail_number(scanner, file_name, r);
  if (record.length > kMaxSymbols) fatal(1, "too many symbols\n");
  if (!scanner.scan_int32(record.class_id)) fail_number(scanner, file_name, r);
  if (record.length > 0 && !scanner.scan_symbols(record.symbols, record.length)) {
    fail_number(scanner, file_name, r);
  }
  return true;
}

// The file and the record array are released if a failure is thrown
// (fatal_stop) rather than ending the program, so that a caller that goes
// on after it keeps no open file and no array.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct array_releaser {
  void operator()(sequence* array) const { std::free(array); }
};

}  // namespace

void allow_reader_thread(bool allowed) {
  reader_threads_allowed = allowed;
}

int load_str(const char* file_name, sequence** records, int* max_class) {
  std::unique_ptr<std::FILE, file_closer> opened(std::fopen(file_name, "rt"));
  std::FILE* file = opened.get();
  if (file == nullptr) fail_open(file_name);
  // A large stream buffer: the line count reads 8192 bytes at a time, and
  // each of those reads should not be a system call of its own.
  std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 20);
  bool read_failed = false;
  const std::int64_t lines = VectorNum(file, read_failed);
  if (read_failed) fail_open(file_name);
  if (lines > INT_MAX) fatal_no_memory("TotalBuf");
  const int n = static_cast<int>(lines);
  std::unique_ptr<sequence, array_releaser> owned(
      alloc_large_array<sequence>(static_cast<std::size_t>(n), "TotalBuf"));
  sequence* buffer = owned.get();
  // Mapping the pages of a large record array costs as much as reading the
  // file; with a second thread allowed, that happens beside the scan.
  std::jthread mapper;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(sequence);
  if (reader_threads_allowed && bytes >= kPrefaultBytes) {
    try {
      mapper = std::jthread([buffer, bytes] { prefault_block(buffer, bytes); });
    } catch (const std::system_error&) {
      // no second thread: the scan maps the pages itself
    }
  }

  int largest = -1;
  int r = 0;
  {
    number_scanner scanner(file);
    for (; r < n; ++r) {
      if (!read_record(scanner, buffer[r], file_name, r)) break;
      if (buffer[r].class_id > largest) largest = buffer[r].class_id;
    }
    if (scanner.read_failed()) fail_open(file_name);
  }
  // Input that ended at a record boundary leaves the remaining records
  // empty; label 0 is never trained and does not raise the largest label.
  for (; r < n; ++r) {
    buffer[r].length = 0;
    buffer[r].class_id = 0;
  }
  // The page-mapping thread has finished with the array before it is handed on.
  if (mapper.joinable()) mapper.join();
  opened.reset();
  *records = owned.release();
  *max_class = largest;
  return n;
}
