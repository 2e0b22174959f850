// Reading a byte range of a file by its position, so that several readers
// (threads or processes) can share one descriptor or one path.
#pragma once

#include <cstddef>
#include <cstdint>

// `size` bytes at `offset` of file `fd` into `into`, retried after a signal
// and after a short read; false at an error or the file's end.
bool read_at(int fd, unsigned char* into, std::size_t size, std::uint64_t offset);
