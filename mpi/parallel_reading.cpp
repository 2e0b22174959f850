#include "parallel_reading.h"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "allocation.h"
#include "content_checksum.h"
#include "fatal.h"
#include "number_scanner.h"
#include "packed_records.h"
#include "positioned_read.h"
#include "record_scan.h"
#include "report_streams.h"
#include "vectornu.h"

namespace {

// What one rank found in its range, sent to every rank.
struct range_summary {
  std::int32_t status = 0;  // a local failure's exit status
  std::int32_t fault = 0;   // record_fault::kind
  std::int32_t fault_label = 0;
  std::int32_t fault_at_end = 0;
  std::int32_t clean = 0;     // the scan ended where the range ends
  std::int32_t trailing = 0;  // last rank: text after the last newline
  std::int32_t largest = -1;
  std::int32_t longest = 0;  // the longest string's length, at least 0
  std::int32_t first_stored = 0;
  std::int64_t newlines = 0;
  std::int64_t records = 0;
  std::int64_t fault_record = -1;
  std::int64_t changed = 0;
  std::int64_t first_changed = -1;
  std::uint64_t checksum = 0;
  char first_text[48] = {};
};

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

// The first byte after the first newline at or after `from`, or `size`.
bool start_after_newline(int fd, std::uint64_t from, std::uint64_t size, std::uint64_t& start) {
  unsigned char block[1 << 16];
  while (from < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - from));
    if (!read_at(fd, block, want, from)) return false;
    if (const void* newline = std::memchr(block, '\n', want); newline != nullptr) {
      start =
          from + static_cast<std::uint64_t>(static_cast<const unsigned char*>(newline) - block) + 1;
      return true;
    }
    from += want;
  }
  start = size;
  return true;
}

// This rank's part: its range read and counted, then scanned into its
// records, packed in file order.
class range_part {
 public:
  range_part(const char* name, int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t size,
             bool last, bool want_checksum)
      : name_(name),
        fd_(fd),
        begin_(begin),
        end_(end),
        size_(size),
        last_(last),
        want_checksum_(want_checksum) {}

  void read(range_summary& summary) {
    // A checksum covers the words that start in the range: up to 7 bytes
    // past its end, and none of those before it.
    const std::uint64_t first_word = (begin_ + 7) / 8;
    const std::uint64_t words_end = std::min(size_, (end_ + 7) / 8 * 8);
    const std::uint64_t read_end = want_checksum_ ? std::max(end_, words_end) : end_;
    const std::size_t length = static_cast<std::size_t>(read_end - begin_);
    text_.reset(static_cast<unsigned char*>(alloc_large_block(length + 1)));
    if (!text_) fatal_no_memory("TotalBuf");
    if (!read_at(fd_, text_.get(), length, begin_)) {
      report_err() << "open sequence file " << name_ << " failed!\n";
      fatal_exit(1);
    }
    if (want_checksum_ && words_end > 8 * first_word) {
      summary.checksum =
          checksum_words(text_.get() + (8 * first_word - begin_),
                         static_cast<std::size_t>(words_end - 8 * first_word), first_word);
    }
    const std::size_t range = static_cast<std::size_t>(end_ - begin_);
    const char* chars = reinterpret_cast<const char*>(text_.get());
    summary.newlines = VectorNum(chars, range);
    // The last rank scans up to its last newline: the text after it is the
    // file's last line, which one reader leaves unread when records follow
    // lines.
    std::size_t scanned = range;
    if (last_) {
      const void* newline = memrchr(chars, '\n', range);
      scanned = newline == nullptr
                    ? 0
                    : static_cast<std::size_t>(static_cast<const char*>(newline) - chars) + 1;
      for (std::size_t i = scanned; i < range; ++i) {
        if (!number_scanner::is_space(text_.get()[i])) summary.trailing = 1;
      }
    }
    text_.get()[scanned] = 0;
    scanned_ = scanned;
  }

  // Scans the range into `packed` (`size` bytes), one record for each of
  // its newlines at most; releases the text.
  void scan(packed_bytes& packed, std::size_t& size, range_summary& summary) {
    const auto capacity = static_cast<std::size_t>(summary.newlines);
    // A header for each record, and a symbol for each byte at most.
    std::size_t room = 0, headers = 0;
    if (!checked_product(capacity, kPackedHeader, headers) ||
        __builtin_add_overflow(headers, 2 * scanned_ + 1, &room)) {
      fatal_no_memory("TotalBuf");
    }
    packed.reset(static_cast<unsigned char*>(alloc_large_block(room)));
    if (!packed) fatal_no_memory("TotalBuf");
    unsigned char* at = packed.get();
    number_scanner scanner(text_.get(), scanned_);
    changed_symbols changed;
    std::size_t r = 0;
    for (;; ++r) {
      sequence record;
      record_fault fault;
      const record_scan result =
          scan_record(scanner, record, static_cast<std::int64_t>(r), changed, fault);
      if (result == record_scan::ended) {
        summary.clean = r <= capacity;
        break;
      }
      if (result == record_scan::fault) {
        summary.fault = fault.what;
        summary.fault_label = fault.label;
        summary.fault_at_end = fault.at_end;
        summary.fault_record = static_cast<std::int64_t>(r);
        break;
      }
      if (r >= capacity) break;  // more records than lines: not clean
      summary.largest = std::max(summary.largest, record.class_id);
      summary.longest = std::max(summary.longest, record.length);
      at = pack_record(record, at);
    }
    size = static_cast<std::size_t>(at - packed.get());
    summary.records = static_cast<std::int64_t>(std::min(r, capacity));
    summary.changed = static_cast<std::int64_t>(changed.outside.count);
    summary.first_changed = changed.first_record;
    if (changed.outside.count > 0) {
      summary.first_stored = changed.outside.first_stored;
      const std::string_view text = number_text(changed.outside.first);
      std::memcpy(summary.first_text, text.data(),
                  std::min(text.size(), sizeof summary.first_text - 1));
    }
    text_.reset();
  }

 private:
  const char* name_;
  int fd_;
  std::uint64_t begin_, end_, size_;
  bool last_, want_checksum_;
  std::unique_ptr<unsigned char, block_releaser> text_;
  std::size_t scanned_ = 0;
};

// What every rank's summary gives together; the same on every rank.
struct file_outcome {
  bool whole_file_reading = false;  // load_str must read it
  int failed_rank = -1;             // a rank's local failure
  int fault_rank = -1;              // the first fault in file order
  std::int64_t n = 0;
  std::int64_t records = 0;
  int largest = -1;
};

// Whether the file ends in text after its last newline.
bool has_last_line(const std::vector<range_summary>& all) {
  return std::any_of(all.begin(), all.end(),
                     [](const range_summary& part) { return part.trailing != 0; });
}

// From the ranges' newline counts: the number of records, a rank's local
// failure, or a file for one reader.
file_outcome settle_counts(const std::vector<range_summary>& all) {
  file_outcome outcome;
  for (std::size_t r = 0; r < all.size(); ++r) {
    if (all[r].status != 0 && outcome.failed_rank < 0) outcome.failed_rank = static_cast<int>(r);
    outcome.n += all[r].newlines;
  }
  // No newline, or more than an array can hold: as one reader says.
  if (outcome.n == 0 || outcome.n > INT_MAX) outcome.whole_file_reading = true;
  return outcome;
}

// From the ranges' scans: the records and the largest label, the first
// fault in file order, or a file for one reader.
file_outcome settle(const std::vector<range_summary>& all) {
  file_outcome outcome = settle_counts(all);
  for (std::size_t r = 0; r < all.size(); ++r) {
    const range_summary& part = all[r];
    if (part.fault != record_fault::none) {
      // A record running on into the next range, or a fault beyond the
      // records one reader reads, needs that reader.
      if (part.fault_at_end != 0 || outcome.records + part.fault_record >= outcome.n) {
        outcome.whole_file_reading = true;
      } else {
        outcome.fault_rank = static_cast<int>(r);
      }
      return outcome;
    }
    // Each range's records fill its lines' places, one record a line.
    if (part.clean == 0 || part.records != part.newlines) {
      outcome.whole_file_reading = true;
      return outcome;
    }
    outcome.records += part.records;
    outcome.largest = std::max(outcome.largest, part.largest);
  }
  return outcome;
}

[[noreturn]] void fail_settled(const char* file_name, const std::vector<range_summary>& all,
                               const file_outcome& outcome, int rank) {
  if (outcome.failed_rank >= 0) {
    const int status = all[static_cast<std::size_t>(outcome.failed_rank)].status;
    // Rank 0 has written its own failure's message.
    if (rank == 0 && outcome.failed_rank > 0) {
      report_err() << "rank " << outcome.failed_rank << " of the run stopped with status " << status
                   << " before training\n";
    }
    fatal_exit(status);
  }
  std::int64_t before = 0;
  for (int r = 0; r < outcome.fault_rank; ++r) before += all[static_cast<std::size_t>(r)].records;
  const range_summary& part = all[static_cast<std::size_t>(outcome.fault_rank)];
  record_fault fault;
  fault.what = part.fault;
  fault.label = part.fault_label;
  fail_record(file_name, before + part.fault_record, fault);
}

void warn_settled(const char* file_name, const std::vector<range_summary>& all) {
  std::int64_t before = 0, changed = 0;
  const range_summary* first = nullptr;
  std::int64_t first_record = 0;
  for (const range_summary& part : all) {
    if (part.changed > 0 && first == nullptr) {
      first = &part;
      first_record = before + part.first_changed;
    }
    changed += part.changed;
    before += part.records;
  }
  if (first != nullptr) {
    warn_changed_symbols(file_name, first_record, first->first_text,
                         static_cast<std::int16_t>(first->first_stored),
                         static_cast<std::uint64_t>(changed));
  }
  if (has_last_line(all)) warn_last_line_unread(file_name);
}

// Every rank's summary on every rank.
std::vector<range_summary> share_summaries(const range_summary& summary, int ranks) {
  std::vector<range_summary> all(static_cast<std::size_t>(ranks));
  MPI_Allgather(&summary, static_cast<int>(sizeof summary), MPI_BYTE, all.data(),
                static_cast<int>(sizeof summary), MPI_BYTE, MPI_COMM_WORLD);
  return all;
}

}  // namespace

bool read_in_parallel(const char* file_name, rank_reading& reading, text_digest* digest) {
  int ranks = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Rank 0's view of the file decides for every rank. It looks before it
  // opens: a pipe is opened once only, by the reader of the whole file.
  std::uint64_t size = 0;
  struct stat status {};
  if (rank == 0 && stat(file_name, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    size = static_cast<std::uint64_t>(status.st_size);
  }
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (size == 0) return false;
  const fd_closer file{open(file_name, O_RDONLY | O_CLOEXEC)};

  range_summary summary;
  std::uint64_t begin = 0;
  const std::uint64_t nominal =
      size * static_cast<std::uint64_t>(rank) / static_cast<std::uint64_t>(ranks);
  if (file.fd < 0 || (nominal > 0 && !start_after_newline(file.fd, nominal - 1, size, begin))) {
    summary.status = 1;
  }
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(ranks) + 1, size);
  MPI_Allgather(&begin, 1, MPI_UINT64_T, starts.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
  const std::uint64_t end = starts[static_cast<std::size_t>(rank) + 1];
  range_part part(file_name, file.fd, begin, end, size, end == size, digest != nullptr);
  if (summary.status == 0) {
    scoped_fatal_stop stop;
    try {
      part.read(summary);
    } catch (const fatal_stop& failure) {
      if (rank == 0) failure.report(report_err());
      summary = range_summary();
      summary.status = failure.status;
    }
  }
  // The lines before each range place its records; a local failure stops
  // every rank.
  const std::vector<range_summary> counted = share_summaries(summary, ranks);
  file_outcome outcome = settle_counts(counted);
  if (outcome.failed_rank >= 0) fail_settled(file_name, counted, outcome, rank);
  if (outcome.whole_file_reading) return false;
  // A rank without the room for its records stops every rank.
  packed_bytes packed;
  std::size_t packed_size = 0;
  {
    scoped_fatal_stop stop;
    try {
      part.scan(packed, packed_size, summary);
    } catch (const fatal_stop& failure) {
      if (rank == 0) failure.report(report_err());
      summary = range_summary();
      summary.status = failure.status;
    }
  }
  const std::vector<range_summary> all = share_summaries(summary, ranks);
  outcome = settle_counts(all);
  if (outcome.failed_rank >= 0) fail_settled(file_name, all, outcome, rank);
  outcome = settle(all);
  if (outcome.whole_file_reading) return false;
  if (outcome.fault_rank >= 0) fail_settled(file_name, all, outcome, rank);
  if (digest != nullptr) {
    std::uint64_t sum = 0;
    for (const range_summary& one : all) sum += one.checksum;
    digest->size = size;
    digest->checksum = finish_checksum(sum, size);
  }
  reading.packed = std::move(packed);
  reading.size = packed_size;
  reading.count = static_cast<int>(outcome.n);
  reading.max_class = outcome.largest;
  reading.longest = 0;
  for (const range_summary& one : all) reading.longest = std::max(reading.longest, one.longest);
  warn_settled(file_name, all);
  return true;
}

namespace {

// Sends or receives `size` bytes at `bytes` in messages an int can count.
constexpr std::size_t kChunk = std::size_t{1} << 30;

void send_bytes(const unsigned char* bytes, std::size_t size, int to) {
  for (std::size_t at = 0; at < size; at += kChunk) {
    MPI_Send(bytes + at, static_cast<int>(std::min(kChunk, size - at)), MPI_BYTE, to, 0,
             MPI_COMM_WORLD);
  }
}

void receive_bytes(unsigned char* bytes, std::size_t size, int from) {
  for (std::size_t at = 0; at < size; at += kChunk) {
    MPI_Recv(bytes + at, static_cast<int>(std::min(kChunk, size - at)), MPI_BYTE, from, 0,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

// A block of `size` bytes on every rank that asks for one, or the memory
// message on every rank when any lacks the room.
packed_bytes allocate_everywhere(std::size_t size) {
  packed_bytes block(static_cast<unsigned char*>(alloc_large_block(size + 1)));
  int room = block ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &room, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (room == 0) fatal_no_memory("TotalBuf");
  return block;
}

}  // namespace

void deal_out(sequence* records, int count, int max_class, rank_reading& reading) {
  int ranks = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // By rank: the bytes of its run of records; then the whole file's count,
  // largest label and longest string.
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(ranks) + 3, 0);
  if (rank == 0) {
    for (int r = 0; r < count; ++r) {
      const auto owner = static_cast<std::size_t>(static_cast<std::int64_t>(r) * ranks / count);
      sizes[owner] += packed_size(records[r]);
      sizes[static_cast<std::size_t>(ranks) + 2] =
          std::max<std::uint64_t>(sizes[static_cast<std::size_t>(ranks) + 2],
                                  static_cast<std::uint64_t>(std::max(records[r].length, 0)));
    }
    sizes[static_cast<std::size_t>(ranks)] = static_cast<std::uint64_t>(count);
    sizes[static_cast<std::size_t>(ranks) + 1] = static_cast<std::uint64_t>(max_class);
  }
  MPI_Bcast(sizes.data(), static_cast<int>(sizes.size()), MPI_UINT64_T, 0, MPI_COMM_WORLD);
  std::uint64_t total = 0;
  for (int r = 0; r < ranks; ++r) total += sizes[static_cast<std::size_t>(r)];
  packed_bytes whole = allocate_everywhere(rank == 0 ? static_cast<std::size_t>(total) : 0);
  if (rank == 0) {
    unsigned char* at = whole.get();
    for (int r = 0; r < count; ++r) at = pack_record(records[r], at);
    std::free(records);
  }
  const auto own = static_cast<std::size_t>(sizes[static_cast<std::size_t>(rank)]);
  reading.packed = allocate_everywhere(own);
  if (rank == 0) {
    std::memcpy(reading.packed.get(), whole.get(), own);
    std::size_t at = own;
    for (int r = 1; r < ranks; ++r) {
      const auto size = static_cast<std::size_t>(sizes[static_cast<std::size_t>(r)]);
      send_bytes(whole.get() + at, size, r);
      at += size;
    }
  } else {
    receive_bytes(reading.packed.get(), own, 0);
  }
  reading.size = own;
  reading.count = static_cast<int>(sizes[static_cast<std::size_t>(ranks)]);
  reading.max_class =
      static_cast<int>(static_cast<std::int64_t>(sizes[static_cast<std::size_t>(ranks) + 1]));
  reading.longest = static_cast<int>(sizes[static_cast<std::size_t>(ranks) + 2]);
}
