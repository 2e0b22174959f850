// The training-string store of a model and the work matrices of training.
#include <climits>
#include <cstring>
#include <iostream>

#include "allocation.h"
#include "hmm.h"
#include "model_reports.h"
#include "training_symbols.h"

namespace {

// Takes the count as long long so that the caller's product cannot overflow before it is tested.
// For example, 715827883 strings times 3 is 2147483649, above INT_MAX, and ends in fatal_no_memory
// instead of a narrowed, wrong capacity.
int checked_capacity(long long slots) {
  if (slots > INT_MAX) fatal_no_memory("strings");
  return static_cast<int>(slots);
}

// A second allocation replaces the first one's arrays.
void release_work_vectors(hmm& m) {
  release_array(m.scaling_factors);
  release_array(m.a_numer_sum_next);
  release_array(m.a_numer_sum_recur);
  release_array(m.a_denom_sum_next);
  release_array(m.a_denom_sum_recur);
  release_array(m.a_numer_save_next);
  release_array(m.a_numer_save_recur);
  release_array(m.a_denom_save_next);
  release_array(m.a_denom_save_recur);
}

}  // namespace

// Works in two scans: the first counts and measures, so that the store is allocated once at its
// final size, and the second copies. Strings of another class, or with no more than state_num
// symbols, are left out. With 6 states and model 1, lengths 8 and 6 of class 1 and 12 of class 2
// give string_num 1 and a return value of 12.
int hmm::load_string_matrix(const sequence* records, int count) {
  string_num = 0;
  int longest_selected = 0;
  int longest = 0;
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    if (record.class_id == model_id && record.length > state_num) {
      ++string_num;
      if (record.length > longest_selected) longest_selected = record.length;
    }
    // Taken over the records of every class, so the rows and the work matrices sized from it also
    // fit strings that this model does not train on.
    if (record.length > longest) longest = record.length;
  }
  const model_reports& reports = current_model_reports();
  if (reports.reports() != 0) {
    *reports.err << "string number=" << string_num << "; longest string=" << longest_selected
                 << "\n";
  }
  // Three slots per loaded string leave two thirds of the store free for append_string.
  string_capacity = checked_capacity(3LL * string_num);
  release_array(string_len);
  strings.allocate(static_cast<std::size_t>(string_capacity), static_cast<std::size_t>(longest),
                   "strings");
  string_len = alloc_array<int>(static_cast<std::size_t>(string_capacity), "string_len");
  int slot = 0;
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    // Must stay the exact opposite of the test in the first scan, or slot and string_num would
    // disagree.
    if (record.class_id != model_id || record.length <= state_num) continue;
    std::int16_t* row = strings[slot];
    for (int k = 0; k < record.length; ++k) {
      check_training_symbol(record.symbols[k], symbol_num);
      row[k] = record.symbols[k];
    }
    string_len[slot] = record.length;
    ++slot;
  }
  // A string of T symbols uses time steps 0 to T, so the matrices need one row more than the
  // longest string.
  max_len = longest + 1;
  return longest;
}

// Only reserves room: string_num stays 0, and append_string then fills the slots from the first.
// Members of the class count whatever their length, unlike in load_string_matrix.
int hmm::allo_one_class_string_matrix(const sequence* records, int count) {
  string_num = 0;
  int members = 0;
  int longest = 0;
  for (int r = 0; r < count; ++r) {
    if (records[r].class_id != model_id) continue;
    ++members;
    if (records[r].length > longest) longest = records[r].length;
  }
  const model_reports& reports = current_model_reports();
  if (reports.reports() != 0) {
    *reports.err << "string number=" << string_num << "; longest string=" << longest << "\n";
  }
  string_capacity = members;
  release_array(string_len);
  strings.allocate(static_cast<std::size_t>(string_capacity), static_cast<std::size_t>(longest),
                   "strings");
  string_len = alloc_array<int>(static_cast<std::size_t>(string_capacity), "string_len");
  max_len = longest + 1;
  return longest;
}

void hmm::one_string_init() {
  string_num = 1;
  strings.allocate(1, kMaxSymbols - 1, "strings");
  release_array(string_len);
  string_len = alloc_array<int>(1, "string_len");
  max_len = kMaxSymbols;
  // The single slot is in use, so append_string finds no room.
  string_capacity = 1;
  // Comes after max_len is set, since the matrices take their row count from it.
  alloc_training_matrices();
}

// Overwrites slot 0 and leaves string_num as it is. Both checks come before the first write, so a
// string that does not fit changes nothing.
void hmm::copy_string_in(const sequence& record) {
  if (strings.rows() == 0) fatal(1, "The store has no slot for a string\n");
  if (record.length > static_cast<int>(strings.cols())) {
    fatal(1, "A string is longer than the store's rows\n");
  }
  string_len[0] = record.length;
  for (int k = 0; k < record.length; ++k) strings[0][k] = record.symbols[k];
}

// Adds count copies of the record or none at all. With 10 strings loaded and a capacity of 30, a
// count of 20 fits, while 21 gives the warning and leaves the store unchanged.
void hmm::append_string(const sequence& record, int count) {
  const bool no_room = static_cast<long long>(string_num) + count > string_capacity ||
                       record.length > static_cast<int>(strings.cols());
  if (no_room) {
    *current_model_reports().err << "Warning: No space for appending a string!\n";
    return;
  }
  for (int n = 0; n < count; ++n) {
    string_len[string_num] = record.length;
    for (int k = 0; k < record.length; ++k) strings[string_num][k] = record.symbols[k];
    // string_num is both the number of strings and the next free slot, so it moves on only once
    // the copy is complete.
    ++string_num;
  }
}

// Needs state_num, symbol_num and max_len to be set, so a model that loads strings must do that
// first.
void hmm::alloc_training_matrices() {
  if (state_num <= 0 || symbol_num <= 0 || max_len <= 0) {
    fatal(255, "ERROR: alloc_training_matrices(), must define global sizes\n");
  }
  const std::size_t T = static_cast<std::size_t>(max_len);
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  release_work_vectors(*this);
  // The whole work space is checked before any of it is allocated.
  memory_budget budget;
  // Four matrices of T rows, each row counted as N doubles and a pointer: with T = 13, N = 6 and
  // 8-byte types, 52 rows of 56 bytes.
  budget.add(4 * T, N * sizeof(double) + sizeof(double*), "alpha");
  budget.add(T + 10 * N, sizeof(double), "a_numer_sum_next");
  budget.add(10 * N, M * sizeof(double), "b_number_sum_next");
  alpha.allocate(T, N, "alpha");
  beta.allocate(T, N, "beta");
  gamma_next.allocate(T, N, "gamma_next");
  gamma_recur.allocate(T, N, "gamma_recur");
  scaling_factors = alloc_array<double>(T, "scaling_factors");
  a_numer_sum_next = alloc_array<double>(N, "a_numer_sum_next");
  a_numer_sum_recur = alloc_array<double>(N, "a_numer_sum_recur");
  a_denom_sum_next = alloc_array<double>(N, "a_denom_sum_next");
  a_denom_sum_recur = alloc_array<double>(N, "a_denom_sum_recur");
  b_number_sum_next.allocate(N, M, "b_number_sum_next");
  b_number_sum_recur.allocate(N, M, "b_number_sum_recur");
  a_numer_save_next = alloc_array<double>(N, "a_numer_save_next");
  a_numer_save_recur = alloc_array<double>(N, "a_numer_save_recur");
  a_denom_save_next = alloc_array<double>(N, "a_denom_save_next");
  a_denom_save_recur = alloc_array<double>(N, "a_denom_save_recur");
  b_number_save_next.allocate(N, M, "b_number_save_next");
  b_number_save_recur.allocate(N, M, "b_number_save_recur");
  // Cleared so that set_ab_counts before any full accumulation counts its
  // one string alone.
  for (std::size_t i = 0; i < N; ++i) {
    a_numer_save_next[i] = a_numer_save_recur[i] = 0;
    a_denom_save_next[i] = a_denom_save_recur[i] = 0;
  }
  // Clears the matrix in one call, which relies on its N * M entries lying in one piece from
  // data().
  std::memset(b_number_save_next.data(), 0, N * M * sizeof(double));
  std::memset(b_number_save_recur.data(), 0, N * M * sizeof(double));
}
