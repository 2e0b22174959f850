#include "load_str.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "allocation.h"
#include "content_checksum.h"
#include "fatal.h"
#include "input_text.h"
#include "line_parts.h"
#include "number_scanner.h"
#include "record_scan.h"
#include "report_streams.h"

namespace {

bool reader_threads_allowed = false;
work_pool* reading_pool = nullptr;
std::size_t reading_least = kSharedReadingLeast;
std::atomic<bool> read_in_parts{false};
constexpr std::size_t kPrefaultBytes = std::size_t{64} << 20;

[[noreturn]] void fail_open(const char* file_name) {
  report_err() << "open sequence file " << file_name << " failed!\n";
  fatal_exit(1);
}

// Reads one record; false when the input ended cleanly before it.
bool read_record(number_scanner& scanner, sequence& record, const char* file_name, std::int64_t r,
                 changed_symbols& changed) {
  record_fault fault;
  const record_scan scan = scan_record(scanner, record, r, changed, fault);
  if (scan == record_scan::fault) fail_record(file_name, r, fault);
  return scan == record_scan::read;
}

// True when bytes after the last newline (all of them when there is none)
// hold a number or other text that the records did not take.
bool unread_last_line(const input_text& text, const unsigned char* stop) {
  const unsigned char* end = text.bytes() + text.size();
  for (const unsigned char* p = std::max(stop, text.last_line()); p != end; ++p) {
    if (!number_scanner::is_space(*p)) return true;
  }
  return false;
}

// Text without a newline gives no string: refused, so that a file whose
// lines end in carriage returns, or a string saved without its line end,
// does not pass for an empty file. Blanks alone read as an empty file.
void refuse_text_without_newline(const input_text& text, const char* file_name) {
  const unsigned char* end = text.bytes() + text.size();
  if (std::find(text.bytes(), end, '\r') != end) {
    report_err() << "sequence file " << file_name
                 << " holds no string: its lines end in carriage returns only\n";
    fatal_exit(1);
  }
  if (unread_last_line(text, text.bytes())) {
    report_err() << "sequence file " << file_name << " holds no string: it has no newline at all\n";
    fatal_exit(1);
  }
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

bool last_reading_in_parts() {
  return read_in_parts.load();
}

void share_reading(work_pool* pool, std::size_t least) {
  reading_pool = pool;
  reading_least = least;
}

int load_str(const char* file_name, sequence** records, int* max_class, text_digest* digest) {
  input_text text;
  {
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(file_name, "rt"));
    if (file == nullptr) fail_open(file_name);
    const bool in_parts = reading_pool != nullptr &&
                          text.read_in_parts(file.get(), *reading_pool, reading_least, "TotalBuf");
    if (!in_parts && !text.read(file.get(), "TotalBuf")) fail_open(file_name);
  }
  if (text.newlines() == 0) refuse_text_without_newline(text, file_name);
  if (digest != nullptr) {
    digest->size = text.size();
    digest->checksum = content_checksum(text.bytes(), text.size());
  }
  if (text.newlines() > INT_MAX) fatal_no_memory("TotalBuf");
  const int n = static_cast<int>(text.newlines());
  std::unique_ptr<sequence, array_releaser> owned(
      alloc_large_array<sequence>(static_cast<std::size_t>(n), "TotalBuf"));
  sequence* buffer = owned.get();

  int largest = -1;
  int r = 0;
  changed_symbols changed;
  bool last_line_unread = false;
  read_in_parts.store(false);
  if (reading_pool != nullptr && scan_lines_in_parts(text, buffer, n, *reading_pool, largest)) {
    read_in_parts.store(true);
    r = n;
    last_line_unread = unread_last_line(text, text.last_line());
  } else {
    // Mapping the pages of a large record array costs about as much as
    // scanning the text; with a second thread allowed, that happens beside
    // the scan.
    std::jthread mapper;
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(sequence);
    if (reader_threads_allowed && bytes >= kPrefaultBytes) {
      try {
        mapper = std::jthread([buffer, bytes] { prefault_block(buffer, bytes); });
      } catch (const std::system_error&) {
        // no second thread: the scan maps the pages itself
      }
    }
    number_scanner scanner(text.bytes(), text.size());
    for (; r < n; ++r) {
      if (!read_record(scanner, buffer[r], file_name, r, changed)) break;
      if (buffer[r].class_id > largest) largest = buffer[r].class_id;
      // The text of the first changed symbol is kept for its warning.
      text.discard_before(changed.outside.count == 0 ? scanner.position() : changed.outside.first);
    }
    last_line_unread = unread_last_line(text, scanner.position());
    if (changed.outside.count > 0) {
      warn_changed_symbols(file_name, changed.first_record, number_text(changed.outside.first),
                           changed.outside.first_stored, changed.outside.count);
    }
  }
  text.release();
  // Input that ended at a record boundary leaves the remaining records
  // empty; label 0 is never trained and does not raise the largest label.
  for (; r < n; ++r) {
    buffer[r].length = 0;
    buffer[r].class_id = 0;
  }
  if (last_line_unread) warn_last_line_unread(file_name);
  *records = owned.release();
  *max_class = largest;
  return n;
}
