/*
 * Computes the best path of each string under each record of its class. The result is laid out
 * completely before the first path is computed: each entry gets its string, its record and its
 * place in one shared arc array. The entries are then worked off in chunks, by the pool or by the
 * calling thread alone. Threads need no lock for the results, because an entry's alignment writes
 * just its own score and its own stretch of arcs, using a work space that belongs to the thread.
 */
#include "alignments.h"

#include <algorithm>
#include <cmath>

#include "allocation.h"
#include "fatal.h"
#include "viterbi.h"

namespace {

constexpr const char* kName = "alignments";

// The log weights of one record's tables.
struct log_weights {
  int state_num = 0;
  double* recur = nullptr;
  double* next = nullptr;
};

// Takes the logarithms once per record, so that the strings aligned to it share the tables, which
// are only read afterwards. The caller frees them with release_log_weights.
log_weights* make_log_weights(const model_list& list) {
  log_weights* weights = alloc_array<log_weights>(static_cast<std::size_t>(list.count), kName);
  for (int j = 0; j < list.count; ++j) {
    const pass_tables& tables = *list.models[j].tables;
    std::size_t entries = 0;
    // A table size that does not fit size_t is treated like a failed allocation.
    if (!checked_product(static_cast<std::size_t>(tables.state_num),
                         static_cast<std::size_t>(tables.symbol_num), entries)) {
      fatal_no_memory(kName);
    }
    weights[j].state_num = tables.state_num;
    weights[j].recur = alloc_array<double>(entries, kName);
    weights[j].next = alloc_array<double>(entries, kName);
    viterbi_log_weights(tables.recur_weight, tables.next_weight, tables.state_num,
                        tables.symbol_num, weights[j].recur, weights[j].next);
  }
  return weights;
}

void release_log_weights(log_weights*& weights, int count) {
  for (int j = 0; j < count; ++j) {
    release_array(weights[j].recur);
    release_array(weights[j].next);
  }
  release_array(weights);
}

// The number of records of each class.
int records_of(const model_classes& classes, int record_count, int c) {
  int n = 0;
  for (int j = 0; j < record_count; ++j) n += classes.of_record[j] == c ? 1 : 0;
  return n;
}

// One entry per record of each string's class, or one without a record.
void lay_out(alignment_set& set, const model_list& list, const model_classes& classes,
             const sequence* strings, int string_count, const int* class_of_string) {
  int* sizes = alloc_array<int>(static_cast<std::size_t>(classes.count), kName);
  for (int c = 0; c < classes.count; ++c) sizes[c] = records_of(classes, list.count, c);
  std::size_t entries = 0;
  for (int s = 0; s < string_count; ++s) {
    // A string without a class still takes one entry: a string whose class has 3 records and a
    // string with -1 make 3 + 1 = 4.
    entries += class_of_string[s] < 0 ? 1 : static_cast<std::size_t>(sizes[class_of_string[s]]);
  }
  set.entries = alloc_array<alignment>(entries, kName);
  std::size_t arcs = 0;
  for (int s = 0; s < string_count; ++s) {
    const int c = class_of_string[s];
    const std::size_t length = static_cast<std::size_t>(strings[s].length);
    if (c < 0) {
      // The NaN score is final, since align_entry skips entries without a record; the offset does
      // not advance because no arcs are stored for them.
      set.entries[set.count++] = {s, -1, std::nan(""), arcs};
      continue;
    }
    for (int j = 0; j < list.count; ++j) {
      if (classes.of_record[j] != c) continue;
      // Each record gets its own stretch of arcs for the string: a first string of length 5 with
      // two records has them at 0 and 5, and the next string starts at 10.
      set.entries[set.count++] = {s, j, 0, arcs};
      arcs += length;
    }
  }
  set.arcs = alloc_array<unsigned char>(arcs, kName);
  release_array(sizes);
}

// One thread's work space, for the largest record and the longest string.
struct path_work {
  double* delta = nullptr;
  unsigned char* choice = nullptr;
};

path_work make_work(int states, int longest) {
  std::size_t bytes = 0;
  if (!viterbi_choice_bytes(states, longest, bytes)) fatal_no_memory(kName);
  return {alloc_array<double>(static_cast<std::size_t>(states), kName),
          alloc_array<unsigned char>(bytes, kName)};
}

struct align_job {
  const log_weights* weights;
  const sequence* strings;
  alignment_set* set;
  path_work* works;
};

void align_entry(const align_job& job, path_work& work, alignment& entry) {
  if (entry.record < 0) return;
  const log_weights& w = job.weights[entry.record];
  const sequence& string = job.strings[entry.string_index];
  entry.score = viterbi_path(w.recur, w.next, w.state_num, string.symbols, string.length,
                             work.delta, work.choice, job.set->arcs + entry.arcs);
}

// Entries taken together by one call of the loop.
constexpr std::size_t kChunk = 64;

}  // namespace

alignment_set align_strings(const model_list& list, const model_classes& classes,
                            const sequence* strings, int string_count, const int* class_of_string,
                            work_pool* pool) {
  alignment_set set;
  lay_out(set, list, classes, strings, string_count, class_of_string);
  if (set.count == 0) return set;
  int states = 1;
  for (int j = 0; j < list.count; ++j) states = std::max(states, list.models[j].tables->state_num);
  int longest = 0;
  for (int s = 0; s < string_count; ++s) longest = std::max(longest, strings[s].length);

  log_weights* weights = make_log_weights(list);
  // The calling thread takes part beside the workers, so a pool of 3 needs 4 work spaces.
  const int parts = pool != nullptr ? pool->thread_count() + 1 : 1;
  path_work* works = alloc_array<path_work>(static_cast<std::size_t>(parts), kName);
  for (int w = 0; w < parts; ++w) works[w] = make_work(states, longest);
  const align_job job{weights, strings, &set, works};
  const auto chunk = [&job](std::size_t k) {
    // Each thread has its own work space: the pool numbers its threads.
    path_work& work = job.works[work_pool::worker_index()];
    const std::size_t end = std::min(job.set->count, (k + 1) * kChunk);
    for (std::size_t e = k * kChunk; e < end; ++e) align_entry(job, work, job.set->entries[e]);
  };
  // Rounded up so that a partial chunk counts: 130 entries give 193 / 64 = 3 chunks, the last one
  // holding entries 128 and 129.
  const std::size_t chunks = (set.count + kChunk - 1) / kChunk;
  if (parts > 1) {
    pool->parallel_for(chunks, chunk);
  } else {
    for (std::size_t k = 0; k < chunks; ++k) chunk(k);
  }
  for (int w = 0; w < parts; ++w) {
    release_array(works[w].delta);
    release_array(works[w].choice);
  }
  release_array(works);
  release_log_weights(weights, list.count);
  return set;
}

// Frees both arrays and sets the count to 0, so that a loop over the released set visits no entry.
void release_alignment_set(alignment_set& set) {
  release_array(set.entries);
  release_array(set.arcs);
  set.count = 0;
}
