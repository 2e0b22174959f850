// The journal of a resumable run: beside the model file, the outcome of
// every class completed so far (its two streams' text and its model
// record), each written and synced as the class completes, after a header
// with the run's fingerprint. A run taken up again from its journal trains
// only the classes missing from it and gives the bytes of a run never
// interrupted; the journal goes once the model file is in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "run_fingerprint.h"

// What the entries of a journal must hold to be taken up: model records of
// `states` states over `symbols` symbols, each of its own class, one of the
// `classes` (ascending) that the run trains.
struct journal_expectation {
  int states = 0;
  int symbols = 0;
  std::vector<int> classes;
  // The states of the labels a states file names; the others have `states`.
  std::shared_ptr<const std::map<int, int>> class_states;
};

struct journal_entry {
  std::string out;     // what the class wrote to the standard output
  std::string err;     // what it wrote to the error stream
  std::string record;  // its model record
};

class class_journal {
 public:
  // The journal of the model file `model_name`, "<model_name>.journal"; a
  // base name too long for that is cut and given ".<checksum of the whole
  // base>" before ".journal", so that the name stays valid and its own.
  explicit class_journal(const char* model_name);
  class_journal(const class_journal&) = delete;
  class_journal& operator=(const class_journal&) = delete;
  ~class_journal();

  // For a run without --resume: says once on the error stream that a
  // journal is there and is left as it is.
  void mention_if_present() const;

  // Takes up the journal, or starts one with `print`. Refuses anything but
  // a regular file at once, then a journal of another fingerprint (saying
  // what differs) or one that is no journal, each checked before the
  // entries are read (exit 1); a journal that cannot be created or read is
  // "open <j> failed!\n", exit 255. From the first entry that is cut short
  // or is not a record of `expected` on, the entries are dropped (the
  // latter with a warning naming its class). Says on the error stream how
  // many classes it takes up, if any.
  void open(const run_fingerprint& print, const journal_expectation& expected);

  // The outcome of `class_id` from the journal, or null.
  const journal_entry* completed(int class_id) const;
  // The classes completed in the journal, in class order.
  std::vector<int> completed_classes() const;

  // Adds the outcome of a completed class, written and synced before it
  // returns; callable from any thread. A failed write stops the journal
  // with a warning: the run goes on, but cannot be resumed past it.
  void add(int class_id, std::string_view out, std::string_view err, std::string_view record);

  // After the model file is in place: removes the journal, if the file of
  // its name is still the one this run kept (not another run's since).
  void remove();

 private:
  void create(const run_fingerprint& print);
  void take_up(int fd, const run_fingerprint& print, const journal_expectation& expected);
  // Whether the entry of `class_id` is one that `expected` allows and that
  // no earlier entry took.
  bool fits(int class_id, const journal_entry& entry, const journal_expectation& expected) const;
  void append_to();

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;  // the journal kept, by device and inode
  ino_t inode_ = 0;
  bool failed_ = false;
  std::map<int, journal_entry> completed_;
  std::mutex mutex_;
};
