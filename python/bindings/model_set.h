// A model file held in memory, its records read by trelm-score's model
// file reader, and the scores and recognition of trelm-score with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_call.h"
#include "load_str.h"
#include "model_list.h"
#include "model_reader.h"
#include "model_sampler.h"

// One string's best state path under one record, as trelm-align finds it.
struct state_path {
  int string_index = 0;
  int record = -1;                  // in file order; -1: the string has no class
  double score = 0;                 // the path's log-probability, NaN when none
  std::vector<unsigned char> arcs;  // per symbol: 1 forward arc, 0 self-loop
};

class model_set {
 public:
  model_set() = default;
  model_set(const model_set&) = delete;
  model_set& operator=(const model_set&) = delete;
  ~model_set();

  // Reads every record of the model file `bytes`; `name` stands for the
  // file in messages. A file that trelm-score refuses throws
  // library_failure with its message; a file without a record is refused
  // unless `may_be_empty` (what trelm writes when nothing was trained).
  static std::unique_ptr<model_set> read(std::string bytes, const std::string& name,
                                         bool may_be_empty = false);
  // Reads the model file `path` as trelm-score opens it.
  static std::unique_ptr<model_set> read_file(const std::string& path);

  const std::string& bytes() const { return bytes_; }
  int record_count() const { return static_cast<int>(records_.size()); }
  const model_record& record(int j) const { return records_[static_cast<std::size_t>(j)]; }
  // The classes: each distinct label once, in the order of its first record.
  int class_count() const { return classes_.count; }
  int class_label(int c) const { return classes_.labels[c]; }

  // As trelm-score with `threads` threads: class_scores[s * class_count()
  // + c] the sum in file order of string s's scores under the records of
  // class c, best[s] the recognised class (an index) or -1 when every sum
  // is NaN. Strings that some record cannot score throw library_failure
  // with trelm-score's message.
  void recognise_strings(const sequence* strings, int count, int threads, double* class_scores,
                         int* best) const;
  // trelm-align's paths: one per record of each string's class
  // (class_of_string[s] a class index, or -1 for none), in string order,
  // then file order. Strings that some record cannot score throw
  // library_failure with trelm-score's message.
  std::vector<state_path> align(const sequence* strings, int count, const int* class_of_string,
                                int threads) const;
  // scores[s * record_count() + j]: string s under record j alone.
  void score_records(const sequence* strings, int count, int threads, double* scores) const;
  // The posterior of every state of record j at every symbol of `string`:
  // out[t * N + i] (state_posteriors); returns the string's log-likelihood
  // with its path ending in the last state. A string that some record
  // cannot score throws library_failure with trelm-score's message.
  double state_posteriors(int j, const sequence& string, double* out) const;
  // The strings that trelm-gen --from draws from this file's records with
  // `draw`, in the order it writes them (model_sampler). A record whose
  // label cannot label a string, or a bad `draw`, throws library_failure
  // with trelm-gen's words.
  std::vector<sampled_string> sample(const record_draw& draw) const;

 private:
  void check(const sequence* strings, int count) const;

  std::string bytes_;
  std::vector<model_record> records_;
  model_list list_;
  model_classes classes_;
};

// trelm-score's posteriors under equal priors: out[s * classes + c] from
// the rows of `scores` (strings x classes log-likelihoods).
void posteriors_of_scores(const double* scores, int strings, int classes, double* out);
