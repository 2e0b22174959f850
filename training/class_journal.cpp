/*
 * Keeps a file beside the model file that records each finished class, so that an interrupted run
 * can go on without training those classes again. The file holds a magic line, a header of name
 * and value lines that identifies the run, an empty line, and then checksummed entries. Opening
 * either creates it or reads it back, and reading stops at the first entry that is damaged or does
 * not fit and cuts the file there. Later entries are appended and synced one at a time under a
 * lock. The device and inode noted at opening tell this run's journal from another put under the
 * same name.
 */
#include "class_journal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "content_checksum.h"
#include "directory_entries.h"
#include "fatal.h"
#include "file_replacement.h"
#include "record_text.h"
#include "stop_point.h"

namespace {

// The newline belongs to the magic, and the search for the header's end in `take_up` relies on it.
constexpr std::string_view kMagic = "trelm journal 1\n";
constexpr const char* kNotAJournal = "is not a journal of trelm";
// The longest header taken for one, and how much of it is read at a time.
constexpr std::size_t kHeaderLimit = 1 << 16;
// Reading starts with the 16 bytes of the magic and grows by this step, so a file without an empty
// line is refused once 16 + 16 * 4096 = 65552 bytes are held.
constexpr std::size_t kHeaderBlock = 4096;
// The longest line that starts an entry.
constexpr std::size_t kEntryLine = 128;

// Exits with 255, for a journal that cannot be opened, read, written or found again; `refuse`
// exits with 1, for one whose kind or content does not suit this run.
[[noreturn]] void open_failed(const std::string& path) {
  std::cerr << "open " << path << " failed!\n";
  fatal_exit(255);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  std::cerr << "journal " << path << " " << why << "; remove it to start the run afresh\n";
  fatal_exit(1);
}

// A write may take only part of the bytes, so the rest is offered again until nothing is left. A
// result of zero counts as failure, since repeating it might never end.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Adds to `text` what `fd` holds next, until `text` is `size` bytes long or
// the file ends; false on a read error.
bool read_more(int fd, std::string& text, std::size_t size) {
  // `size` is the total length wanted, not the amount to add. The end of the file is not an error,
  // so a caller that needs to know compares lengths.
  char block[1 << 16];
  while (text.size() < size) {
    const std::size_t wanted = std::min(sizeof block, size - text.size());
    const ssize_t got = ::read(fd, block, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

// Closes a descriptor when the function that opened it ends, also by a
// fatal stop.
struct descriptor {
  explicit descriptor(int opened) : fd(opened) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  const int fd;
};

constexpr std::string_view kJournalSuffix = ".journal";

// "<model_name>.journal". A base name too long for that is cut, and the
// checksum of the whole base tells apart the journals of names cut alike.
std::string journal_path(const char* model_name) {
  const char* slash = std::strrchr(model_name, '/');
  const std::size_t dir_length =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - model_name) + 1;
  const char* base = model_name + dir_length;
  const std::size_t base_length = std::strlen(base);
  // The limit applies to the last path component alone. With a `NAME_MAX` of 255, a base of up to
  // 247 bytes still has room for the 8 of the suffix.
  if (base_length + kJournalSuffix.size() <= NAME_MAX) {
    return std::string(model_name) + std::string(kJournalSuffix);
  }
  // A dot, 16 hex digits and the suffix take 17 + 8 = 25 bytes, which the cut base has to leave
  // free.
  constexpr std::size_t kAffixes = sizeof ".0123456789abcdef" - 1 + kJournalSuffix.size();
  char checksum[20];
  std::snprintf(checksum, sizeof checksum, ".%016" PRIx64,
                content_checksum(reinterpret_cast<const unsigned char*>(base), base_length));
  return std::string(model_name, dir_length) + std::string(base, kept_base_length(base, kAffixes)) +
         checksum + std::string(kJournalSuffix);
}

// The template of the journal's temporary name, "<journal>.XXXXXX" with
// the journal's base cut to stay a valid file name.
std::string temporary_template(const std::string& path) {
  // Keeping the directory part puts the temporary file beside the journal, since a rename cannot
  // cross file systems.
  const std::size_t slash = path.rfind('/');
  const std::size_t dir_length = slash == std::string::npos ? 0 : slash + 1;
  constexpr std::size_t kAffixes = sizeof ".XXXXXX" - 1;
  const std::size_t kept = kept_base_length(path.c_str() + dir_length, kAffixes);
  return path.substr(0, dir_length + kept) + ".XXXXXX";
}

// The writer and the reader both build the head here, so the two forms cannot drift apart. At its
// longest, with 64-bit sizes, the line has 80 characters, and 97 with the checksum, below the
// limit of 128.
std::string entry_head(int class_id, std::size_t out, std::size_t err, std::size_t record) {
  char line[kEntryLine];
  std::snprintf(line, sizeof line, "class %d %zu %zu %zu", class_id, out, err, record);
  return line;
}

// The head is covered too, so a changed class number or size is caught even when the payload is
// whole.
std::uint64_t entry_checksum(std::string_view head, std::string_view payload) {
  std::string whole;
  whole.reserve(head.size() + payload.size());
  whole.append(head);
  whole.append(payload);
  return content_checksum(reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
}

// The header's fingerprint; false when the text is not a journal.
bool read_header(std::string_view text, run_fingerprint& print, std::size_t& end) {
  // `end` is set to the offset just past the empty line, where the entries begin. On failure
  // `print` may already hold some items.
  if (text.substr(0, kMagic.size()) != kMagic) return false;
  std::size_t at = kMagic.size();
  for (;;) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return false;
    const std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    if (line.empty()) break;
    // The first tab divides the line, so a value may contain tabs but a name may not.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    print.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  end = at;
  return true;
}

// One entry at `at`; false when it is cut short or damaged.
bool read_entry(std::string_view text, std::size_t& at, int& class_id, journal_entry& entry) {
  // `at` moves past the entry only on success, while `class_id` and `entry` may be changed by a
  // failed call.
  const std::size_t newline = text.find('\n', at);
  if (newline == std::string_view::npos || newline - at >= kEntryLine) return false;
  const std::string line(text.substr(at, newline - at));
  std::size_t sizes[3] = {};
  unsigned long long checksum = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "class %d %zu %zu %zu %16llx%n", &class_id, &sizes[0], &sizes[1],
                  &sizes[2], &checksum, &used) != 5 ||
      static_cast<std::size_t>(used) != line.size()) {
    return false;
  }
  // `sscanf` also accepts extra blanks and leading zeros. Rebuilding the head from the numbers and
  // comparing it admits only the form the writer makes, so "class 03" is refused.
  const std::string head = entry_head(class_id, sizes[0], sizes[1], sizes[2]);
  if (line.compare(0, head.size(), head) != 0) return false;
  const std::size_t start = newline + 1;
  const std::size_t left = text.size() - start;
  // Subtracting step by step keeps huge sizes from wrapping round in a sum. With 100 bytes left
  // and sizes 60, 30 and 20, the first two pass and the last is refused, as 20 exceeds the 10
  // remaining.
  if (sizes[0] > left || sizes[1] > left - sizes[0] || sizes[2] > left - sizes[0] - sizes[1]) {
    return false;
  }
  const std::string_view payload = text.substr(start, sizes[0] + sizes[1] + sizes[2]);
  if (entry_checksum(head, payload) != checksum) return false;
  entry.out.assign(payload.substr(0, sizes[0]));
  entry.err.assign(payload.substr(sizes[0], sizes[1]));
  entry.record.assign(payload.substr(sizes[0] + sizes[1]));
  at = start + payload.size();
  return true;
}

}  // namespace

// Only works out the path; the disk is not touched until `open`.
class_journal::class_journal(const char* model_name) : path_(journal_path(model_name)) {}

class_journal::~class_journal() {
  if (fd_ >= 0) ::close(fd_);
}

void class_journal::mention_if_present() const {
  // A failed `stat` of any kind counts as no journal, since this is only a note to the user.
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return;
  std::cerr << "Note: journal " << path_
            << " of an interrupted run is left as it is; --resume continues that run\n";
}

// Must come before the other calls that use the journal's contents: it fills the completed classes
// and leaves `fd_` open for appending.
void class_journal::open(const run_fingerprint& print, const journal_expectation& expected) {
  try {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) {
      // Only a missing file leads to a new journal. Another error, such as a directory that may
      // not be searched, must not be taken for a fresh start.
      if (errno != ENOENT) open_failed(path_);
      create(print);
    } else {
      // A FIFO would wait for a writer for ever, a device might never end.
      if (!S_ISREG(status.st_mode)) refuse(path_, kNotAJournal);
      // The file may have changed since the `stat`, so the open itself must not block on a FIFO,
      // and `take_up` checks the type again on the descriptor.
      descriptor in{::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
      if (in.fd < 0) open_failed(path_);
      take_up(in.fd, print, expected);
    }
    stop_point("journal-open");
  } catch (const std::bad_alloc&) {
    fatal_no_memory("journal");
  }
}

void class_journal::create(const run_fingerprint& print) {
  std::string header(kMagic);
  // `read_header` splits at tabs and newlines, so names must contain neither and values no
  // newline.
  for (const fingerprint_item& item : print) header += item.name + "\t" + item.value + "\n";
  header += "\n";
  // The header appears whole or not at all: written under another name,
  // synced, then renamed.
  std::string temp = temporary_template(path_);
  // The descriptor follows the file through the rename, so the same one serves for the entries
  // later.
  fd_ = create_temporary(temp.data(), nullptr, O_APPEND);
  if (fd_ < 0) open_failed(path_);
  struct stat status {};
  // The sync comes before the rename, so that after a crash the journal's name does not lead to a
  // header that never reached the disk.
  const bool written = write_all(fd_, header) && ::fsync(fd_) == 0 && ::fstat(fd_, &status) == 0;
  if (!written || !rename_over(temp.c_str(), path_.c_str())) {
    ::unlink(temp.c_str());
    open_failed(path_);
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

void class_journal::take_up(int fd, const run_fingerprint& print,
                            const journal_expectation& expected) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) open_failed(path_);
  if (!S_ISREG(status.st_mode)) refuse(path_, kNotAJournal);
  device_ = status.st_dev;
  inode_ = status.st_ino;
  // The magic, then the header up to its empty line, each checked before
  // anything more is read.
  std::string text;
  if (!read_more(fd, text, kMagic.size())) open_failed(path_);
  if (text != kMagic) refuse(path_, kNotAJournal);
  // The search starts at the magic's own newline, because a header without items has its empty
  // line directly after it.
  while (text.find("\n\n", kMagic.size() - 1) == std::string::npos) {
    const std::size_t before = text.size();
    if (before >= kHeaderLimit) refuse(path_, kNotAJournal);
    if (!read_more(fd, text, before + kHeaderBlock)) open_failed(path_);
    // The file ended without an empty line; `read_header` then fails and the file is refused.
    if (text.size() == before) break;
  }
  run_fingerprint then;
  std::size_t at = 0;
  if (!read_header(text, then, at)) refuse(path_, kNotAJournal);
  // The runs are compared before any entry is read or cut, so a journal of another run stays
  // unchanged.
  const std::string differences = fingerprint_differences(then, print);
  if (!differences.empty()) refuse(path_, "is of another run (" + differences + ")");
  if (!read_more(fd, text, SIZE_MAX)) open_failed(path_);
  for (;;) {
    int class_id = 0;
    journal_entry entry;
    // Works on a copy, so `at` stays at the end of the last entry accepted and the file can be cut
    // there. An entry's place follows from the sizes of the one before, so nothing after a bad one
    // is looked for.
    std::size_t next = at;
    if (!read_entry(text, next, class_id, entry)) break;
    if (!fits(class_id, entry, expected)) {
      std::cerr << "Warning: journal " << path_ << ": the entry of class " << class_id
                << " is not a model record of this run; it and the entries after it are "
                   "dropped\n";
      break;
    }
    completed_.emplace(class_id, std::move(entry));
    at = next;
  }
  append_to();
  // What a kill cut short goes, and what failed its check, so that the
  // next class follows the last one taken.
  if (at < text.size() && (::ftruncate(fd_, static_cast<off_t>(at)) != 0 || ::fsync(fd_) != 0)) {
    open_failed(path_);
  }
  if (!completed_.empty()) {
    std::cerr << "Resuming from journal " << path_ << ": " << completed_.size()
              << (completed_.size() == 1 ? " class" : " classes") << " trained before\n";
  }
}

bool class_journal::fits(int class_id, const journal_entry& entry,
                         const journal_expectation& expected) const {
  // The run's state count applies unless the class has one of its own in the optional table.
  int states = expected.states;
  if (expected.class_states != nullptr) {
    const auto found = expected.class_states->find(class_id);
    if (found != expected.class_states->end()) states = found->second;
  }
  // The binary search needs `expected.classes` in ascending order. A class already taken is
  // refused, so a second entry for it ends the reading.
  return std::binary_search(expected.classes.begin(), expected.classes.end(), class_id) &&
         completed_.count(class_id) == 0 &&
         is_written_record(entry.record, class_id, states, expected.symbols);
}

// Opens the journal read for appending; it must still be the file read.
void class_journal::append_to() {
  // Without `O_CREAT`, a journal that has vanished is an error and not replaced by an empty file.
  // Setting the flags to `O_APPEND` afterwards also clears `O_NONBLOCK`.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || status.st_dev != device_ ||
      status.st_ino != inode_ || ::fcntl(fd_, F_SETFL, O_APPEND) != 0) {
    open_failed(path_);
  }
}

// Knows only the entries read at opening, not those `add` writes during this run. Null means the
// class was not among them.
const journal_entry* class_journal::completed(int class_id) const {
  const auto found = completed_.find(class_id);
  return found == completed_.end() ? nullptr : &found->second;
}

std::vector<int> class_journal::completed_classes() const {
  std::vector<int> classes;
  for (const auto& [class_id, entry] : completed_) classes.push_back(class_id);
  return classes;
}

void class_journal::add(int class_id, std::string_view out, std::string_view err,
                        std::string_view record) {
  // Held through the write and the sync, so entries from different threads cannot mix.
  std::lock_guard<std::mutex> lock(mutex_);
  // After one failure nothing more is written: a partial entry stops the reader, so anything
  // behind it would be lost to a resumed run.
  if (fd_ < 0 || failed_) return;
  bool written = false;
  try {
    const std::string head = entry_head(class_id, out.size(), err.size(), record.size());
    std::string payload;
    payload.reserve(out.size() + err.size() + record.size());
    payload.append(out).append(err).append(record);
    char checksum[24];
    std::snprintf(checksum, sizeof checksum, " %016" PRIx64 "\n", entry_checksum(head, payload));
    // The sync makes the entry last through a crash before the call returns. A kill part way
    // leaves a short or mismatched entry, which `read_entry` rejects.
    written = write_all(fd_, head + checksum + payload) && ::fdatasync(fd_) == 0;
    stop_point("journal-add");
  } catch (const std::bad_alloc&) {
    written = false;
  }
  if (!written) {
    failed_ = true;
    std::cerr << "Warning: write to journal " << path_
              << " failed; the run goes on but cannot be resumed past this class\n";
  }
}

void class_journal::remove() {
  stop_point("journal-remove");
  // Does nothing without an open journal, so a second call is harmless.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Another run on the same model file may have put a journal of its own
  // there since; that one stays.
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
    return;
  }
  ::unlink(path_.c_str());
  sync_directory_of(path_.c_str());
}
