/*
 * Trains one class with its output and error text captured in strings, and turns the result into a
 * flat byte message and back. Training runs in two guarded stages, setup and then the passes, with
 * an optional agreement among the parts in between. Packing and unpacking must keep the same
 * order: class, failure, then the three texts, each after its length.
 */
#include "class_outcome.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "class_failure.h"
#include "class_step.h"
#include "fatal.h"
#include "hmm.h"

namespace {

// Copies the word in the machine's own byte order, which the reader of the message must share.
void put_word(std::vector<char>& bytes, std::uint64_t word) {
  char raw[sizeof word];
  std::memcpy(raw, &word, sizeof word);
  bytes.insert(bytes.end(), raw, raw + sizeof word);
}

bool get_word(const char*& p, const char* end, std::uint64_t& word) {
  if (static_cast<std::size_t>(end - p) < sizeof word) return false;
  std::memcpy(&word, p, sizeof word);
  p += sizeof word;
  return true;
}

bool get_text(const char*& p, const char* end, std::string& text) {
  std::uint64_t length = 0;
  // Checking the length against the bytes left keeps a truncated message from being read past its
  // end.
  if (!get_word(p, end, length) || length > static_cast<std::uint64_t>(end - p)) return false;
  text.assign(p, static_cast<std::size_t>(length));
  p += length;
  return true;
}

}  // namespace

class_outcome train_one_class(int class_id, const sequence* records, int count,
                              const class_training& how) {
  class_outcome outcome;
  outcome.class_id = class_id;
  std::ostringstream out;
  std::ostringstream err;
  pass_context context;
  context.pool = how.pool;
  context.cancel = how.cancel;
  context.relay = how.relay;
  context.out = &out;
  context.err = &err;
  const class_setup setup(how.settings, context);
  std::unique_ptr<hmm> model;
  int class_strings = 0;
  int failure = run_reporting_failure(err, [&] {
    model = build_class_model(setup, class_id, how.building);
    class_strings = prepare_class(setup, *model, records, count);
  });
  // A negative result means the stage ran through. all_ready is called even when this part failed,
  // so that it learns of the failure.
  bool ready = failure < 0;
  // A part that could not start, while this one could, leaves the
  // others without its blocks: none of them trains.
  if (how.all_ready && !how.all_ready(ready) && ready) {
    err << "No enough memory for training\n";
    failure = 1;
    ready = false;
  }
  if (ready) {
    failure = run_reporting_failure(err, [&] {
      train_class(setup, *model, class_strings);
      model_record_text(*model, outcome.record);
    });
  }
  if (failure >= 0) outcome.failure = failure;
  model.reset();
  try {
    outcome.out = out.str();
    outcome.err = err.str();
  } catch (const std::bad_alloc&) {
    outcome.out.clear();
    outcome.err = "No enough memory for training\n";
    outcome.failure = 1;
  }
  // A failure while copying the texts can come after the record was built, so it is dropped here.
  if (outcome.failure != 0) outcome.record.clear();
  return outcome;
}

bool pack_outcome(const class_outcome& outcome, std::vector<char>& bytes) {
  try {
    bytes.clear();
    // Five words are the class, the failure and three lengths: texts of 3, 0 and 10 bytes make 40
    // + 13 = 53 bytes.
    bytes.reserve(5 * sizeof(std::uint64_t) + outcome.out.size() + outcome.err.size() +
                  outcome.record.size());
    put_word(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(outcome.class_id)));
    put_word(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(outcome.failure)));
    for (const std::string* text : {&outcome.out, &outcome.err, &outcome.record}) {
      put_word(bytes, text->size());
      bytes.insert(bytes.end(), text->begin(), text->end());
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool unpack_outcome(const char* bytes, std::size_t size, class_outcome& outcome) {
  try {
    const char* p = bytes;
    const char* end = bytes + size;
    std::uint64_t class_id = 0, failure = 0;
    if (!get_word(p, end, class_id) || !get_word(p, end, failure)) return false;
    outcome.class_id = static_cast<int>(static_cast<std::int64_t>(class_id));
    outcome.failure = static_cast<int>(static_cast<std::int64_t>(failure));
    // Bytes left over after the last text also count as failure; on false, outcome may be partly
    // filled.
    return get_text(p, end, outcome.out) && get_text(p, end, outcome.err) &&
           get_text(p, end, outcome.record) && p == end;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
