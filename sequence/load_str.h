// The training-sequence file: labelled strings of codebook symbols.
//
// Each line holds a length L, a class label and L symbols as decimal
// integers separated by white space. The number of strings is the number of
// newline characters in the file, which is read once from its start to its
// end, so a pipe or a FIFO serves as well as a regular file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMaxSymbols = 400;
// The largest class label the reader takes; a larger one is refused, as
// every label up to the largest gets a model.
constexpr int kMaxClassLabel = 65535;

// One training string as loaded.
struct sequence {
  std::int16_t symbols[kMaxSymbols];  // only the first `length` are set
  std::int32_t length;
  std::int32_t class_id;
};

// Reads the whole file into one array of records. Returns the number of
// records; `records` receives the array (owned by the caller, released with
// std::free) and `max_class` the largest label, at least -1. Every failure
// ends the program with a message. Warns on the error stream when symbols
// lie outside the 16-bit range (they keep their low 16 bits) and when text
// after the last newline is left unread. Text without any newline (lines
// that end in carriage returns only, say) is refused; an empty file, or one
// of blanks alone, gives no record.
// With `digest`, also gives the file's size and content checksum.
struct text_digest {
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
};
int load_str(const char* file_name, sequence** records, int* max_class,
             text_digest* digest = nullptr);

// Lets load_str map the pages of a large record array on a second thread
// while it reads (off by default).
void allow_reader_thread(bool allowed);

// Lets load_str read a regular file of at least `least` bytes, and scan it
// when every line holds one record, in parts on the workers of `pool`
// beside the calling thread (null, the default: the calling thread alone).
// The records, messages and exit status are those of the reading alone.
class work_pool;
inline constexpr std::size_t kSharedReadingLeast = std::size_t{4} << 20;
// The trainer's least: its first pass waits for the whole file, so even a
// file of a few hundred kilobytes reads sooner in parts.
inline constexpr std::size_t kTrainingReadingLeast = std::size_t{256} << 10;
void share_reading(work_pool* pool, std::size_t least = kSharedReadingLeast);
// Whether the last load_str scanned its records in parts (for tests).
bool last_reading_in_parts();
