// Cost of one training pass (accumulation + re-estimation) of one class,
// with the one-scan accumulation and with the per-count reference, on
// sampled workloads; checks that both give bit-identical totals and models,
// sets the pass time against the cost of its divisions alone, and times the
// pass on several threads.
//
// Exits with status 1 when the two accumulations differ in any bit.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "block_counts.h"
#include "hmm.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_tables.h"
#include "pass_engine.h"
#include "pass_tables.h"
#include "sequence_sampler.h"
#include "string_work.h"
#include "work_pool.h"

namespace {

using seconds = std::chrono::duration<double>;
using clock_type = std::chrono::steady_clock;

constexpr int kModelSeed = 9373;
constexpr int kClass = 1;
constexpr int kThreads = 8;

struct workload {
  const char* name;
  int classes;
  int strings;
  int min_length;
  int max_length;
  int N;
  int M;
  int literal_subset;  // strings of the class the reference is timed on; 0: all
};

// ---------------------------------------------------------------------------
// Division throughput. Eight independent chains x = c / x keep the divider
// busy without waiting on one result; the values alternate between x and
// c / x, so they never underflow. The empty asm statement pins every chain
// to its own register each round, which stops the compiler from merging or
// vectorising the scalar chains and from computing anything ahead.

volatile double division_numerator = 1.000000119;
volatile double division_sink = 0;

double scalar_division_time(long rounds) {
  const double c = division_numerator;
  double x0 = 1.1, x1 = 1.2, x2 = 1.3, x3 = 1.4, x4 = 1.5, x5 = 1.6, x6 = 1.7, x7 = 1.8;
  const auto start = clock_type::now();
  for (long r = 0; r < rounds; ++r) {
    x0 = c / x0;
    x1 = c / x1;
    x2 = c / x2;
    x3 = c / x3;
    x4 = c / x4;
    x5 = c / x5;
    x6 = c / x6;
    x7 = c / x7;
    asm volatile(""
                 : "+x"(x0), "+x"(x1), "+x"(x2), "+x"(x3), "+x"(x4), "+x"(x5), "+x"(x6), "+x"(x7));
  }
  const seconds elapsed = clock_type::now() - start;
  division_sink = x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7;
  return elapsed.count() / (static_cast<double>(rounds) * 8);
}

// Time of one _mm_div_pd, which divides two lanes.
double packed_division_time(long rounds) {
  const __m128d c = _mm_set1_pd(division_numerator);
  __m128d y0 = _mm_set_pd(1.1, 2.1), y1 = _mm_set_pd(1.2, 2.2), y2 = _mm_set_pd(1.3, 2.3),
          y3 = _mm_set_pd(1.4, 2.4), y4 = _mm_set_pd(1.5, 2.5), y5 = _mm_set_pd(1.6, 2.6),
          y6 = _mm_set_pd(1.7, 2.7), y7 = _mm_set_pd(1.8, 2.8);
  const auto start = clock_type::now();
  for (long r = 0; r < rounds; ++r) {
    y0 = _mm_div_pd(c, y0);
    y1 = _mm_div_pd(c, y1);
    y2 = _mm_div_pd(c, y2);
    y3 = _mm_div_pd(c, y3);
    y4 = _mm_div_pd(c, y4);
    y5 = _mm_div_pd(c, y5);
    y6 = _mm_div_pd(c, y6);
    y7 = _mm_div_pd(c, y7);
    asm volatile(""
                 : "+x"(y0), "+x"(y1), "+x"(y2), "+x"(y3), "+x"(y4), "+x"(y5), "+x"(y6), "+x"(y7));
  }
  const seconds elapsed = clock_type::now() - start;
  const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_add_pd(y0, y1), _mm_add_pd(y2, y3)),
                                 _mm_add_pd(_mm_add_pd(y4, y5), _mm_add_pd(y6, y7)));
  division_sink = _mm_cvtsd_f64(sum) + _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
  return elapsed.count() / (static_cast<double>(rounds) * 8);
}

// Time of one _mm256_div_pd, which divides four lanes (AVX2 processors).
[[gnu::target("avx2")]] double wide_division_time(long rounds) {
  const __m256d c = _mm256_set1_pd(division_numerator);
  __m256d y[8];
  for (int i = 0; i < 8; ++i) y[i] = _mm256_set_pd(1.1 + i, 2.1 + i, 3.1 + i, 4.1 + i);
  const auto start = clock_type::now();
  for (long r = 0; r < rounds; ++r) {
    for (int i = 0; i < 8; ++i) y[i] = _mm256_div_pd(c, y[i]);
    asm volatile(""
                 : "+x"(y[0]), "+x"(y[1]), "+x"(y[2]), "+x"(y[3]), "+x"(y[4]), "+x"(y[5]),
                   "+x"(y[6]), "+x"(y[7]));
  }
  const seconds elapsed = clock_type::now() - start;
  double lanes[4];
  __m256d sum = y[0];
  for (int i = 1; i < 8; ++i) sum = _mm256_add_pd(sum, y[i]);
  _mm256_storeu_pd(lanes, sum);
  division_sink = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  return elapsed.count() / (static_cast<double>(rounds) * 8);
}

template <class Measure>
double best_of(int runs, Measure measure) {
  double best = measure();
  for (int r = 1; r < runs; ++r) best = std::min(best, measure());
  return best;
}

// ---------------------------------------------------------------------------
// Workload data and models.

struct record_array {
  sequence* data = nullptr;
  int count = 0;
  record_array() = default;
  record_array(const record_array&) = delete;
  record_array& operator=(const record_array&) = delete;
  ~record_array() { std::free(data); }
};

void fill_records(const std::vector<sampled_string>& strings, record_array& records) {
  records.data = static_cast<sequence*>(std::malloc(sizeof(sequence) * (strings.size() + 1)));
  if (records.data == nullptr) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
  records.count = static_cast<int>(strings.size());
  for (std::size_t r = 0; r < strings.size(); ++r) {
    sequence& record = records.data[r];
    record.length = static_cast<std::int32_t>(strings[r].symbols.size());
    record.class_id = strings[r].class_id;
    for (std::size_t t = 0; t < strings[r].symbols.size(); ++t) {
      record.symbols[t] = static_cast<std::int16_t>(strings[r].symbols[t]);
    }
  }
}

std::unique_ptr<hmm> build_model(const workload& w, const record_array& records) {
  auto model = std::make_unique<hmm>(w.N, w.M, kModelSeed, kClass);
  model->load_string_matrix(records.data, records.count);
  model->alloc_training_matrices();
  return model;
}

long stored_symbols(const hmm& model) {
  long total = 0;
  for (int s = 0; s < model.string_num; ++s) total += model.string_len[s];
  return total;
}

// ---------------------------------------------------------------------------
// Bit-identity of the two accumulations.

bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

bool same_totals(const hmm& a, const hmm& b) {
  const auto N = static_cast<std::size_t>(a.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(a.symbol_num);
  return same_bits(a.a_numer_sum_recur, b.a_numer_sum_recur, N) &&
         same_bits(a.a_numer_sum_next, b.a_numer_sum_next, N) &&
         same_bits(a.a_denom_sum_recur, b.a_denom_sum_recur, N) &&
         same_bits(a.a_denom_sum_next, b.a_denom_sum_next, N) &&
         same_bits(a.b_number_sum_recur.data(), b.b_number_sum_recur.data(), NM) &&
         same_bits(a.b_number_sum_next.data(), b.b_number_sum_next.data(), NM) &&
         same_bits(a.a_numer_save_recur, b.a_numer_save_recur, N) &&
         same_bits(a.a_numer_save_next, b.a_numer_save_next, N) &&
         same_bits(a.a_denom_save_recur, b.a_denom_save_recur, N) &&
         same_bits(a.a_denom_save_next, b.a_denom_save_next, N) &&
         same_bits(a.b_number_save_recur.data(), b.b_number_save_recur.data(), NM) &&
         same_bits(a.b_number_save_next.data(), b.b_number_save_next.data(), NM);
}

// Every stored probability, read directly so that nothing is floored.
bool same_probabilities(const hmm& a, const hmm& b) {
  const auto M = static_cast<std::size_t>(a.symbol_num);
  for (int i = 0; i < a.state_num; ++i) {
    const state& x = *a.states[i];
    const state& y = *b.states[i];
    if (!same_bits(&x.recur_trans, &y.recur_trans, 1) ||
        !same_bits(&x.next_trans, &y.next_trans, 1) || !same_bits(x.recur_out, y.recur_out, M) ||
        !same_bits(x.next_out, y.next_out, M)) {
      return false;
    }
  }
  return true;
}

// Runs `passes` passes on two models built the same way, one with each
// accumulation, comparing the totals, the pass results and the re-estimated
// models after every pass. Returns the time of the reference passes.
bool check_identity(const workload& w, const record_array& records, int passes,
                    double& literal_seconds) {
  auto fast = build_model(w, records);
  pass_engine engine(*fast, pass_context{});
  auto literal = build_model(w, records);
  bool same = same_probabilities(*fast, *literal);
  literal_seconds = 0;
  for (int p = 0; p < passes && same; ++p) {
    const double fast_total = engine.count_pass();
    const auto start = clock_type::now();
    const double literal_total = literal->set_cumulative_ab_counts();
    const double literal_change = literal->reestimate();
    literal_seconds += seconds(clock_type::now() - start).count();
    const bool totals = same_totals(*fast, *literal) && same_bits(&fast_total, &literal_total, 1);
    const double fast_change = fast->reestimate();
    same = totals && same_bits(&fast_change, &literal_change, 1) &&
           same_probabilities(*fast, *literal);
  }
  literal_seconds /= passes;
  return same;
}

// ---------------------------------------------------------------------------
// Pass timing: one warm-up pass, then timed passes until both `min_passes`
// and `min_seconds` are reached; the median pass time.

template <class Accumulate>
double pass_time(hmm& model, Accumulate accumulate, int min_passes, double min_seconds) {
  accumulate();
  model.reestimate();
  std::vector<double> times;
  double spent = 0;
  while (static_cast<int>(times.size()) < min_passes || spent < min_seconds) {
    const auto start = clock_type::now();
    accumulate();
    model.reestimate();
    const double t = seconds(clock_type::now() - start).count();
    times.push_back(t);
    spent += t;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The engine's pass on its model, and the model's own reference pass.
double engine_pass_time(hmm& model, const pass_context& context, int min_passes,
                        double min_seconds) {
  pass_engine engine(model, context);
  engine.keep_team(true);
  return pass_time(
      model, [&engine] { engine.count_pass(); }, min_passes, min_seconds);
}
double literal_pass_time(hmm& model, int min_passes, double min_seconds) {
  return pass_time(
      model, [&model] { model.set_cumulative_ab_counts(); }, min_passes, min_seconds);
}

// ---------------------------------------------------------------------------
// Each kernel on its own: the counting of the class's strings as the pass
// does it (blocks of 64 sorted by length, groups of kGroupSize), every call
// of a forward, backward or gather kernel timed apart, with the kernels the
// model chooses and with each layout of each instruction set in their
// place; milliseconds per pass, the median of several sweeps.

struct kernel_timer {
  forward_kernel forward[kGroupSize];
  backward_kernel backward[kGroupSize];
  gather_kernel gather;
  double seconds_of[3];  // forward, backward, gather
};
kernel_timer timer;

template <int g>
void timed_forward(const pass_tables& p, string_scratch* const* s, const std::int16_t* const* x,
                   int begin, int end) {
  const auto start = clock_type::now();
  timer.forward[g](p, s, x, begin, end);
  timer.seconds_of[0] += seconds(clock_type::now() - start).count();
}

template <int g>
void timed_backward(const pass_tables& p, string_scratch* const* s, const std::int16_t* const* x,
                    const int* ends, int begin, int end) {
  const auto start = clock_type::now();
  timer.backward[g](p, s, x, ends, begin, end);
  timer.seconds_of[1] += seconds(clock_type::now() - start).count();
}

void timed_gather(const pass_tables& p, string_scratch& s, const std::int16_t* x, int T,
                  string_counts& counts) {
  const auto start = clock_type::now();
  timer.gather(p, s, x, T, counts);
  timer.seconds_of[2] += seconds(clock_type::now() - start).count();
}

template <int... Gs>
kernel_set timed_kernels(std::integer_sequence<int, Gs...>) {
  return {{&timed_forward<Gs>...}, {&timed_backward<Gs>...}, &timed_gather, nullptr};
}

// The median milliseconds of each of the three kernels over `sweeps`
// sweeps of the class with `kernels`.
void time_kernel_set(hmm& model, const kernel_set& kernels, double* ms) {
  constexpr int kBlock = 64;
  constexpr int kSweeps = 7;
  pass_tables* tables = alloc_pass_tables(model.state_num, model.symbol_num);
  load_pass_tables(*tables, model.states);
  for (int g = 0; g < kGroupSize; ++g) {
    timer.forward[g] = kernels.forward[g];
    timer.backward[g] = kernels.backward[g];
  }
  timer.gather = kernels.gather;
  tables->kernels = timed_kernels(std::make_integer_sequence<int, kGroupSize>{});
  tables->kernels.fold = kernels.fold;
  thread_work work;
  if (!fit_thread_work(work, model.state_num, model.symbol_num, model.max_len, kBlock)) {
    std::fprintf(stderr, "no memory for the work space\n");
    std::exit(1);
  }
  std::vector<double> times[3];
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    timer.seconds_of[0] = timer.seconds_of[1] = timer.seconds_of[2] = 0;
    for (int first = 0; first < model.string_num; first += kBlock) {
      const int count = std::min(kBlock, model.string_num - first);
      count_string_block(*tables, model.strings, model.string_len, first, count, work, work.slots);
    }
    for (int k = 0; k < 3; ++k) times[k].push_back(timer.seconds_of[k] * 1e3);
  }
  for (int k = 0; k < 3; ++k) {
    std::sort(times[k].begin(), times[k].end());
    ms[k] = times[k][times[k].size() / 2];
  }
  release_pass_tables(tables);
}

void print_kernel_set(hmm& model, const char* name, const kernel_set& kernels) {
  double ms[3];
  time_kernel_set(model, kernels, ms);
  std::printf("  kernel forward %s: %.3f ms\n", name, ms[0]);
  std::printf("  kernel backward %s: %.3f ms\n", name, ms[1]);
  std::printf("  kernel gather %s: %.3f ms\n", name, ms[2]);
}

// The chosen kernels, then each instruction set's group layouts in their
// place (the smaller groups and the gather of that instruction set).
void time_kernels(hmm& model) {
  const int N = model.state_num;
  std::printf("  kernels alone (ms per pass, median of 7 sweeps):\n");
  print_kernel_set(model, "chosen", choose_kernels(N));
  const struct {
    kernel_isa isa;
    const char* name;
  } sets[] = {
      {kernel_isa::avx2, "avx2"}, {kernel_isa::sse2, "sse2"}, {kernel_isa::portable, "portable"}};
  for (const auto& set : sets) {
    const kernel_layouts k = kernel_layouts_for(set.isa, N);
    if (k.gather == nullptr) continue;
    kernel_set states{};
    for (int g = 0; g < kGroupSize; ++g) {
      states.forward[g] = k.states_forward[g];
      states.backward[g] = k.states_backward[g];
    }
    states.gather = k.gather;
    states.fold = k.fold;
    kernel_set strings = states;
    strings.forward[kGroupSize - 1] = k.strings_forward;
    strings.backward[kGroupSize - 1] = k.strings_backward;
    print_kernel_set(model, (std::string(set.name) + "-states").c_str(), states);
    print_kernel_set(model, (std::string(set.name) + "-strings").c_str(), strings);
  }
}

// The sampled strings of a workload.
corpus_options corpus_of(const workload& w) {
  corpus_options options;
  options.classes = w.classes;
  options.min_strings = options.max_strings = w.strings;
  options.min_length = w.min_length;
  options.max_length = w.max_length;
  options.state_num = w.N;
  options.symbol_num = w.M;
  options.seed = 4242;
  return options;
}

bool run_workload(const workload& w, double scalar_div, double packed_div, double wide_div) {
  record_array records;
  fill_records(sample_corpus(corpus_of(w)), records);

  auto model = build_model(w, records);
  const int strings = model->string_num;
  const long symbols = stored_symbols(*model);
  std::printf("\nworkload %s: %d classes x %d strings of %d..%d symbols, N = %d, M = %d\n", w.name,
              w.classes, w.strings, w.min_length, w.max_length, w.N, w.M);
  std::printf("  class %d: %d strings, %ld symbols (mean length %.1f)\n", kClass, strings, symbols,
              static_cast<double>(symbols) / strings);

  // Reference on a subset of the class when it is too slow for all of it.
  record_array subset_records;
  int literal_strings = strings;
  long literal_symbols = symbols;
  const record_array* literal_source = &records;
  if (w.literal_subset > 0 && w.literal_subset < strings) {
    std::vector<sampled_string> subset;
    for (int r = 0; r < records.count && static_cast<int>(subset.size()) < w.literal_subset; ++r) {
      const sequence& record = records.data[r];
      if (record.class_id != kClass || record.length <= w.N) continue;
      subset.push_back(
          sampled_string{kClass, std::vector<int>(record.symbols, record.symbols + record.length)});
    }
    fill_records(subset, subset_records);
    literal_source = &subset_records;
  }
  auto literal_model = build_model(w, *literal_source);
  literal_strings = literal_model->string_num;
  literal_symbols = stored_symbols(*literal_model);

  const double fast = engine_pass_time(*model, pass_context{}, 5, 1.0);
  const double literal_measured = literal_pass_time(*literal_model, 3, 1.0);
  const double literal_per_string = literal_measured * strings / literal_strings;
  const double literal_per_symbol =
      literal_measured * static_cast<double>(symbols) / literal_symbols;
  const double literal = literal_per_string;

  std::printf("  one pass, fast accumulation:    %10.3f ms\n", fast * 1e3);
  if (literal_source == &records) {
    std::printf("  one pass, literal accumulation: %10.3f ms\n", literal * 1e3);
  } else {
    std::printf(
        "  one pass, literal accumulation: %10.3f ms  (timed on the first %d strings of the"
        " class, %.3f ms, scaled per string to %d strings; scaled per symbol: %.3f ms)\n",
        literal * 1e3, literal_strings, literal_measured * 1e3, strings, literal_per_symbol * 1e3);
  }
  std::printf("  literal / fast:                 %10.1f\n", literal / fast);
  const double work = static_cast<double>(symbols) * w.N;
  std::printf("  throughput (symbols x states):  fast %.1f M/s, literal %.2f M/s\n",
              work / fast / 1e6, work / literal / 1e6);

  const double divisions = static_cast<double>(symbols) * (4.0 * w.N - 1);
  const double floor_scalar = divisions * scalar_div;
  const double floor_packed = divisions * packed_div / 2;
  std::printf("  divisions per pass: %.0f ((4N - 1) = %d per time step)\n", divisions, 4 * w.N - 1);
  std::printf(
      "  division floor: scalar %.3f ms (pass / floor %.2f), packed %.3f ms"
      " (pass / floor %.2f)\n",
      floor_scalar * 1e3, fast / floor_scalar, floor_packed * 1e3, fast / floor_packed);
  if (wide_div > 0) {
    const double floor_wide = divisions * wide_div / 4;
    std::printf("  four-lane AVX2 floor: %.3f ms (pass / floor %.2f)\n", floor_wide * 1e3,
                fast / floor_wide);
  }
  std::printf("  literal pass / scalar floor: %.1f\n", literal / floor_scalar);

  time_kernels(*model);

  // The same pass with the E-step on kThreads threads (this one and
  // kThreads - 1 workers); the work space follows the pool.
  double threaded = 0;
  {
    work_pool pool(kThreads - 1);
    pass_context context;
    context.pool = &pool;
    auto threaded_model = build_model(w, records);
    threaded = engine_pass_time(*threaded_model, context, 5, 1.0);
  }
  std::printf("  one pass on %d threads:         %10.3f ms (%.2f times faster than on one)\n",
              kThreads, threaded * 1e3, fast / threaded);

  // The whole class, both ways, for the identity check.
  const int identity_passes = w.literal_subset > 0 ? 1 : 3;
  double literal_full = 0;
  const bool identical = check_identity(w, records, identity_passes, literal_full);
  std::printf("  identity check over %d pass%s of the whole class (literal pass there: %.3f ms)\n",
              identity_passes, identity_passes == 1 ? "" : "es", literal_full * 1e3);
  std::printf("  identical: %s\n", identical ? "yes" : "no");
  return identical;
}

}  // namespace

// Every layout for every N with kernels of its own, on one workload of 300
// strings of 100..300 symbols over 64 symbols: the figures behind the
// choice of layout for each N.
void layouts_by_states() {
  for (int N = 1; N <= kMaxStates; ++N) {
    const workload w{"", 1, 300, 100, 300, N, 64, 0};
    record_array records;
    fill_records(sample_corpus(corpus_of(w)), records);
    auto model = build_model(w, records);
    std::printf("\nN = %d:\n", N);
    time_kernels(*model);
  }
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--layouts") == 0) {
    layouts_by_states();
    return 0;
  }
  constexpr long kRounds = 1L << 23;
  const double scalar_div = best_of(5, [] { return scalar_division_time(kRounds); });
  const double packed_div = best_of(5, [] { return packed_division_time(kRounds); });
  std::printf("independent divisions (best of 5 runs of %ld):\n", kRounds * 8);
  std::printf("  scalar double division: %.3f ns\n", scalar_div * 1e9);
  std::printf("  packed _mm_div_pd:      %.3f ns per instruction, %.3f ns per lane\n",
              packed_div * 1e9, packed_div / 2 * 1e9);
  // Where the processor has AVX2 the posterior gather divides four lanes at
  // a time, and so do the forward and backward passes of six states or more
  // (backward: four or more); otherwise every division is two-lane.
  double wide_div = 0;
  if (__builtin_cpu_supports("avx2")) {
    wide_div = best_of(5, [] { return wide_division_time(kRounds); });
    std::printf("  packed _mm256_div_pd:   %.3f ns per instruction, %.3f ns per lane\n",
                wide_div * 1e9, wide_div / 4 * 1e9);
  }

  const workload workloads[] = {
      {"(a)", 10, 300, 60, 200, 5, 64, 0},
      {"(b)", 4, 2000, 100, 400, 8, 256, 100},
  };
  bool all_identical = true;
  for (const workload& w : workloads) {
    if (!run_workload(w, scalar_div, packed_div, wide_div)) all_identical = false;
  }
  return all_identical ? 0 : 1;
}
