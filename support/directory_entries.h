// Names in a directory: how much of a base name a name built from it may
// keep, and making a new name or a removal durable.
#pragma once

#include <cstddef>

// How many bytes of the base name `base` (no '/') a name that adds
// `affixes` bytes to it keeps, so that the whole stays a valid file name
// (at most NAME_MAX bytes); requires affixes < NAME_MAX.
std::size_t kept_base_length(const char* base, std::size_t affixes);

// Makes a new name or a removal of `path` in its directory durable (an
// fsync of the directory). A failure is ignored: nothing written is lost.
// Allocates nothing.
void sync_directory_of(const char* path);
