// Replacing a file whole: the new contents go to a temporary file beside
// it, which is synced and then renamed over it, and the directory synced,
// so that a reader or a crash finds the old file or the new one, never a
// part. The model file, the resume journal, trelm-gen's output and the
// Python module's saved files are all written so.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

// Writes to `temp` (`size` bytes) the template of the temporary name
// beside `target`: "<directory>/.<base>.XXXXXX", a long base cut so that
// the name stays a valid file name. False when it does not fit.
bool temporary_name_beside(const char* target, char* temp, std::size_t size);

// Creates the file of the template `temp` (its trailing XXXXXX replaced)
// opened with O_CLOEXEC and `flags`, with the mode that writing the target
// in place would give it: `existing`'s mode (and its owner and group where
// allowed) or, for a new file, 0666 less the umask. The descriptor, or -1.
int create_temporary(char* temp, const struct stat* existing, int flags = 0);

// Renames the synced temporary file `temp` over `target` and syncs the
// directory; false when the rename fails.
bool rename_over(const char* temp, const char* target);

// Replaces `target` by `bytes` whole as above. A symbolic link is followed,
// so that it stays a link; a target that exists and is not a regular file
// (a terminal, a FIFO, a device) is written directly. False with errno set
// when a step fails; no temporary file is left and the old file is kept.
bool replace_file_whole(const char* target, std::string_view bytes);
