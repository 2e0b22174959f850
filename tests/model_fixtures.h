// Small helpers shared by the model tests: records, random strings and
// stores, models with awkward values, and a model's parameters as one list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "settings.h"

namespace fixtures {

constexpr double kRead = -1.0;

// The record of the worked example model, class 1: two states over three
// symbols, drawn from the default seed 9373.
inline const std::string kExampleRecord =
    "Model_ID: 1 States: 2 Symbols: 3\n"
    "0.39070000000000 0.37789190511127 0.29254096356077 0.32956713132795 \n"
    "0.60930000000000 0.31743530192435 0.37184804246848 0.31071665560717 \n"
    "\n"
    "0.31030000000000 0.41380028316815 0.36745231948030 0.21874739735154 \n"
    "0.00000100000000 0.55429891046897 0.17355518711511 0.27214590241592 \n"
    "\n";

// Whether the doubles are the same bit for bit.
inline bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}
inline bool same_bits(double a, double b) {
  return same_bits(&a, &b, 1);
}
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

inline sequence make_record(int class_id, const std::vector<std::int16_t>& symbols) {
  sequence record{};
  record.class_id = class_id;
  record.length = static_cast<int>(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k) record.symbols[k] = symbols[k];
  return record;
}

// Symbols drawn from 0 .. used - 1.
inline std::vector<std::int16_t> random_string(std::mt19937& rng, int length, int used) {
  std::uniform_int_distribution<int> pick(0, used - 1);
  std::vector<std::int16_t> string(static_cast<std::size_t>(length));
  for (auto& symbol : string) symbol = static_cast<std::int16_t>(pick(rng));
  return string;
}

// Every probability of the model, state by state: recur_trans, recur_out,
// next_trans, next_out.
inline std::vector<double> parameters(const hmm& model) {
  std::vector<double> all;
  for (int i = 0; i < model.state_num; ++i) {
    state& s = *model.states[i];
    all.push_back(s.set_recur_trans(kRead));
    for (int k = 0; k < model.symbol_num; ++k) all.push_back(s.set_recur_out(k, kRead));
    all.push_back(s.set_next_trans(kRead));
    for (int k = 0; k < model.symbol_num; ++k) all.push_back(s.set_next_out(k, kRead));
  }
  return all;
}

// Strings of lengths N + 1 to `longest` whose symbols favour the low ones,
// so that with many symbols some never occur.
inline std::vector<sequence> random_store(std::mt19937& rng, int N, int M, int count, int longest) {
  std::uniform_int_distribution<int> length(N + 1, longest);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<sequence> records(static_cast<std::size_t>(count));
  for (sequence& record : records) {
    record.class_id = 1;
    record.length = length(rng);
    for (int t = 0; t < record.length; ++t) {
      const double u = unit(rng);
      record.symbols[t] = static_cast<std::int16_t>(std::min(M - 1, static_cast<int>(M * u * u)));
    }
  }
  return records;
}

// Overwrites the random initial model with values of very different sizes,
// some below the floor, some written around the accessors so that reads
// raise them.
inline void scramble(hmm& model, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto value = [&]() {
    const double u = unit(rng);
    if (u < 0.08) return 0.0;
    if (u < 0.12) return 3e-9;
    const double v = unit(rng);
    return v * v * v;
  };
  for (int i = 0; i < model.state_num; ++i) {
    state& s = *model.states[i];
    s.set_recur_trans(value());
    s.next_trans = value();  // unfloored until read
    for (int k = 0; k < model.symbol_num; ++k) {
      s.set_recur_out(k, value());
      s.next_out[k] = value();
    }
  }
}

// The six totals of a pass: the four transition totals, then the two
// symbol-count matrices.
// The value of every probability of every record of a model file's text,
// in order.
inline std::vector<double> record_values(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Model_ID", 0) == 0) continue;
    std::istringstream words(line);
    for (double v; words >> v;) values.push_back(v);
  }
  return values;
}

inline std::vector<double> pass_totals(const hmm& m) {
  const std::size_t N = static_cast<std::size_t>(m.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(m.symbol_num);
  std::vector<double> all;
  for (const double* v :
       {m.a_numer_sum_recur, m.a_numer_sum_next, m.a_denom_sum_recur, m.a_denom_sum_next}) {
    all.insert(all.end(), v, v + N);
  }
  for (const row_matrix<double>* b : {&m.b_number_sum_recur, &m.b_number_sum_next}) {
    all.insert(all.end(), b->data(), b->data() + NM);
  }
  return all;
}

// Sets the report level while it lives.
class verbose_level {
 public:
  explicit verbose_level(int level) : saved_(verbose) { verbose = level; }
  verbose_level(const verbose_level&) = delete;
  verbose_level& operator=(const verbose_level&) = delete;
  ~verbose_level() { verbose = saved_; }

 private:
  int saved_;
};

// Gives the model work matrices of `width` + 1 rows and an empty store: the
// row width follows the longest record of the file, here one of class 0.
inline void prepare(hmm& model, int width) {
  sequence record{};
  record.class_id = 0;
  record.length = width;
  model.load_string_matrix(&record, 1);
  model.alloc_training_matrices();
}

}  // namespace fixtures
