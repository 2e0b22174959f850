/*
 * Loads a model file from memory or disk and answers scoring, alignment, posterior and sampling
 * requests from its records. Reading fills the records, then the list, then the classes, and the
 * const methods afterwards only read these. Methods that take strings check them against the list
 * first, then compute inside call_unshared, which turns a fatal error into a thrown
 * library_failure. Score matrices are built internally and copied to the caller's arrays at the
 * end.
 */
#include "model_set.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "alignments.h"
#include "allocation.h"
#include "fatal.h"
#include "forward_scorer.h"
#include "model_sampler.h"
#include "recogniser.h"
#include "report_streams.h"
#include "state_posteriors.h"
#include "string_checks.h"
#include "work_pool.h"

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<std::FILE, file_closer>;

// Must run inside call_library, where the exit becomes a library_failure with status 255 and this
// message.
[[noreturn]] void fail_open(const std::string& name) {
  report_err() << "open " << name << " failed!\n";
  fatal_exit(255);
}

// Copies a score matrix out to a caller's array of the same shape.
void copy_rows(const row_matrix<double>& rows, double* out) {
  // memcpy must not be given a null pointer even for zero bytes, and an empty matrix may have no
  // data.
  if (rows.rows() == 0 || rows.cols() == 0) return;
  std::memcpy(out, rows.data(), rows.rows() * rows.cols() * sizeof(double));
}

// The calling thread and threads - 1 workers.
class scoring_threads {
 public:
  // The caller counts as one thread: 4 gives 3 workers, and 1 or less gives none, for which get()
  // returns null.
  explicit scoring_threads(int threads) : pool_(threads > 1 ? threads - 1 : 0) {}
  work_pool* get() { return pool_.thread_count() > 0 ? &pool_ : nullptr; }

 private:
  work_pool pool_;
};

}  // namespace

// Released in the reverse of the order in which read() builds them. This also runs when read()
// throws halfway, on whatever the set holds by then.
model_set::~model_set() {
  release_model_classes(classes_);
  release_model_list(list_);
  for (model_record& record : records_) release_model_record(record);
}

std::unique_ptr<model_set> model_set::read(std::string bytes, const std::string& name,
                                           bool may_be_empty) {
  auto set = std::make_unique<model_set>();
  // The set takes the bytes before the stream is opened, because fmemopen reads from this very
  // buffer.
  set->bytes_ = std::move(bytes);
  call_library("models", [&] {
    // An empty buffer cannot be opened in memory; it holds no record anyway.
    open_file file(set->bytes_.empty() ? nullptr
                                       : fmemopen(set->bytes_.data(), set->bytes_.size(), "r"));
    if (file) {
      model_file_reader reader(file.get(), name.c_str());
      for (;;) {
        model_record record;
        bool more = false;
        try {
          // A record that fails partway is not yet in records_, so the destructor would miss what
          // it already holds; it is released here.
          more = reader.next(record);
        } catch (...) {
          release_model_record(record);
          throw;
        }
        if (!more) break;
        set->records_.push_back(record);
        add_model(set->list_, set->records_.back());
      }
    }
    // Catches both an empty buffer and a file that yields no record.
    if (set->records_.empty() && !may_be_empty) {
      report_err() << "model file " << name << " holds no model\n";
      fatal_exit(1);
    }
    // Needs the complete list: labels 7, 3, 7 give two classes, index 0 for label 7 and index 1
    // for label 3.
    set->classes_ = classes_of(set->list_);
  });
  return set;
}

std::unique_ptr<model_set> model_set::read_file(const std::string& path) {
  std::string bytes;
  call_library("models", [&] {
    open_file file(std::fopen(path.c_str(), "rt"));
    if (!file) fail_open(path);
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
    // fread returns 0 at the end of the file and on an error alike. A directory, for instance, can
    // open on Linux and fail only here.
    if (std::ferror(file.get())) fail_open(path);
  });
  // Outside the call above, since read() makes a call_library of its own and only one may be in
  // progress.
  return read(std::move(bytes), path);
}

// Throws directly, with no capture needed, so callers run it before they enter call_unshared.
void model_set::check(const sequence* strings, int count) const {
  std::string message = unscorable_strings(list_, strings, count);
  if (!message.empty()) throw library_failure{1, std::move(message)};
}

void model_set::recognise_strings(const sequence* strings, int count, int threads,
                                  double* class_scores, int* best) const {
  check(strings, count);
  call_unshared("scores", [&] {
    row_matrix<double> scores;
    scores.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(classes_.count),
                    "scores");
    recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
    // Frees the results even if recognise throws. The pool, declared last, is destroyed before the
    // results and the scores.
    std::unique_ptr<recognition, decltype(&std::free)> owned(results, &std::free);
    scoring_threads pool(threads);
    recognise(list_, classes_, strings, count, pool.get(), scores, results);
    // Reached only when recognition has succeeded, so a failure leaves both of the caller's arrays
    // untouched.
    copy_rows(scores, class_scores);
    for (int s = 0; s < count; ++s) best[s] = results[s].best;
  });
}

std::vector<state_path> model_set::align(const sequence* strings, int count,
                                         const int* class_of_string, int threads) const {
  check(strings, count);
  std::vector<state_path> paths;
  call_unshared("alignments", [&] {
    scoring_threads pool(threads);
    alignment_set set = align_strings(list_, classes_, strings, count, class_of_string, pool.get());
    // Frees the set on every way out, including an exception while the paths are being copied.
    struct releaser {
      alignment_set& set;
      ~releaser() { release_alignment_set(set); }
    } release{set};
    paths.reserve(set.count);
    for (std::size_t e = 0; e < set.count; ++e) {
      const alignment& entry = set.entries[e];
      // An entry without a record has no arcs, so its path gets an empty vector. Otherwise there
      // is one arc per symbol.
      const int length = entry.record < 0 ? 0 : strings[entry.string_index].length;
      // All entries share one arc array: an entry at offset 12 for a string of 5 symbols owns arcs
      // 12 to 16.
      const unsigned char* arcs = set.arcs + entry.arcs;
      paths.push_back({entry.string_index, entry.record, entry.score,
                       std::vector<unsigned char>(arcs, arcs + length)});
    }
  });
  return paths;
}

double model_set::state_posteriors(int j, const sequence& string, double* out) const {
  // Tests the string against the whole list, so one that record j could score is still refused if
  // another record cannot.
  check(&string, 1);
  double score = 0;
  call_unshared("state posteriors", [&] {
    // The leading :: is needed because the member function hides the free function of the same
    // name.
    score = ::state_posteriors(*list_.models[j].tables, string.symbols, string.length, out);
  });
  return score;
}

std::vector<sampled_string> model_set::sample(const record_draw& draw) const {
  const std::string error = record_draw_error(draw);
  if (!error.empty()) throw library_failure{1, error + "\n"};
  std::vector<drawn_record> records;
  for (const model_record& record : records_) {
    // One label out of range refuses the whole request before anything is drawn.
    if (record.model_id < 1 || record.model_id > kMaxClassLabel) {
      throw library_failure{
          1, "Model_ID " + std::to_string(record.model_id) + " cannot label a string (1..65535)\n"};
    }
    records.push_back(
        drawn_record_of(record.model_id, record.states, record.state_num, record.symbol_num));
  }
  return sample_records(records, draw);
}

void model_set::score_records(const sequence* strings, int count, int threads,
                              double* scores) const {
  check(strings, count);
  call_unshared("scores", [&] {
    row_matrix<double> rows;
    // One column per record rather than per class, so records that share a label keep separate
    // scores.
    rows.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(list_.count), "scores");
    scoring_threads pool(threads);
    score_strings(list_.models, list_.count, strings, count, pool.get(), rows);
    copy_rows(rows, scores);
  });
}

void posteriors_of_scores(const double* scores, int strings, int classes, double* out) {
  for (int s = 0; s < strings; ++s) {
    // Widened before multiplying, since 50000 strings by 50000 classes would overflow an int.
    const double* row = scores + static_cast<std::size_t>(s) * classes;
    class_posteriors(row, classes, best_model(row, classes),
                     out + static_cast<std::size_t>(s) * classes);
  }
}
