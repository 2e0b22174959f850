// Training strings packed to the symbols they use: a header of length and
// label, then the symbols. A rank's share of the file and a class on its
// way to its rank cost what their strings hold, not a full record each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "load_str.h"

// The bytes of a packed record's header; its symbols follow.
constexpr std::size_t kPackedHeader = 2 * sizeof(std::int32_t);

// The bytes `record` takes packed (even, at least kPackedHeader).
std::size_t packed_size(const sequence& record);

// Packs `record` at `at`, which has packed_size(record) bytes of room;
// returns the byte after it.
unsigned char* pack_record(const sequence& record, unsigned char* at);

// The length and label of the packed record at `at`, and its size.
struct packed_header {
  std::int32_t length = 0;
  std::int32_t class_id = 0;
  std::size_t size = 0;
};
packed_header read_packed(const unsigned char* at);

struct block_releaser {
  void operator()(void* block) const { std::free(block); }
};
using packed_bytes = std::unique_ptr<unsigned char, block_releaser>;

// Full records of the `size` packed bytes at `bytes`, in their order, and
// after them one record of no class (label 0) as long as `longest`, so that
// a model's store of these records has the rows of one holding the whole
// file. `count` receives the number of records, that one included. A
// failed allocation is fatal ("TotalBuf").
sequence* unpack_records(const unsigned char* bytes, std::size_t size, int longest, int& count);
