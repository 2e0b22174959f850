/*
 * Packed records lie back to back with no index, so a reader reaches each one by adding up the
 * sizes of those before it. Unpacking therefore walks the bytes twice, first to count the records,
 * then to fill one array.
 */
#include "packed_records.h"

#include <cstdint>
#include <cstring>

#include "allocation.h"
#include "fatal.h"

std::size_t packed_size(const sequence& record) {
  // A negative length counts as no symbols but is stored unchanged; length 3 takes 8 + 6 = 14
  // bytes.
  const std::size_t symbols = record.length > 0 ? static_cast<std::size_t>(record.length) : 0;
  return kPackedHeader + symbols * sizeof(std::int16_t);
}

unsigned char* pack_record(const sequence& record, unsigned char* at) {
  std::memcpy(at, &record.length, sizeof record.length);
  std::memcpy(at + sizeof record.length, &record.class_id, sizeof record.class_id);
  const std::size_t size = packed_size(record);
  std::memcpy(at + kPackedHeader, record.symbols, size - kPackedHeader);
  return at + size;
}

packed_header read_packed(const unsigned char* at) {
  packed_header header;
  // Copied, not cast: after a 14-byte record the next header is not 4-byte aligned.
  std::memcpy(&header.length, at, sizeof header.length);
  std::memcpy(&header.class_id, at + sizeof header.length, sizeof header.class_id);
  // Must match packed_size, or every later record is read from the wrong place.
  const std::size_t symbols = header.length > 0 ? static_cast<std::size_t>(header.length) : 0;
  header.size = kPackedHeader + symbols * sizeof(std::int16_t);
  return header;
}

sequence* unpack_records(const unsigned char* bytes, std::size_t size, int longest, int& count) {
  std::size_t records = 0;
  for (std::size_t at = 0; at < size; at += read_packed(bytes + at).size) ++records;
  // A class's records in one process never number more than an int.
  if (records >= static_cast<std::size_t>(INT32_MAX)) fatal_no_memory("TotalBuf");
  sequence* array = alloc_large_array<sequence>(records + 1, "TotalBuf");
  std::size_t at = 0;
  for (std::size_t r = 0; r < records; ++r) {
    const packed_header header = read_packed(bytes + at);
    array[r].length = header.length;
    array[r].class_id = header.class_id;
    std::memcpy(array[r].symbols, bytes + at + kPackedHeader, header.size - kPackedHeader);
    at += header.size;
  }
  array[records].length = longest;
  array[records].class_id = 0;
  // Fits an int, as the check above keeps records below INT32_MAX.
  count = static_cast<int>(records + 1);
  return array;
}
