/*
 * Makes random left-to-right models from seeds, draws strings from them and writes the strings as
 * text. A string_sampler turns a model's output rows into running sums; sample() first settles the
 * times of the forward steps and then draws one symbol per time step, while sample_to_end() does
 * both in one pass. draw_corpus runs this class by class on one generator, and sample_corpus goes
 * on with that generator to shuffle. Results depend on the exact sequence of generator calls, so
 * reordering, adding or dropping a draw changes the output for a given seed.
 */
#include "sequence_sampler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kLongestString = 400;  // the reader refuses longer strings
constexpr int kMostSymbols = 32768;  // symbols are stored in 16 bits
constexpr int kMostClasses = 65535;  // the reader refuses larger labels
constexpr int kPeakSymbols = 3;
constexpr double kPeakMass = 0.85;  // share of each distribution on its peaks

// A bijective 64-bit mixer, so that nearby seeds give unrelated streams.
std::uint64_t mix64(std::uint64_t x) {
  // The addition, each xor with a right shift and each multiplication by an odd number can be
  // undone modulo 2^64, which is why distinct inputs keep distinct results.
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// One output distribution: kPeakMass on up to kPeakSymbols symbols chosen
// at random, the rest spread with random weights over the other symbols.
std::vector<double> peaked_distribution(int M, std::mt19937_64& rng) {
  std::vector<int> order(static_cast<std::size_t>(M));
  for (int k = 0; k < M; ++k) order[static_cast<std::size_t>(k)] = k;
  const int peaks = std::min(M, kPeakSymbols);
  // A partial Fisher-Yates shuffle puts the peaks at the front.
  for (int p = 0; p < peaks; ++p) {
    // Picking from p..M-1 leaves the peaks already placed alone, so no symbol becomes a peak
    // twice.
    const auto pick = static_cast<std::size_t>(uniform_int(rng, p, M - 1));
    std::swap(order[static_cast<std::size_t>(p)], order[pick]);
  }
  std::vector<double> weight(static_cast<std::size_t>(M));
  double peak_sum = 0;
  double tail_sum = 0;
  for (int p = 0; p < M; ++p) {
    const double u = uniform_unit(rng);
    // Peak weights lie in [1, 2), so peak_sum is never 0 and no peak gets more than twice the
    // share of another. The other weights lie in [0, 1).
    const double w = p < peaks ? 1.0 + u : u;
    weight[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])] = w;
    (p < peaks ? peak_sum : tail_sum) += w;
  }
  // With M at most 3 every symbol is a peak and the peaks share the whole mass; with M = 5 three
  // symbols share 0.85 and two share 0.15.
  const bool has_tail = M > peaks;
  const double peak_share = has_tail ? kPeakMass : 1.0;
  std::vector<double> probs(static_cast<std::size_t>(M));
  for (int p = 0; p < M; ++p) {
    const auto k = static_cast<std::size_t>(order[static_cast<std::size_t>(p)]);
    if (p < peaks) {
      probs[k] = peak_share * weight[k] / peak_sum;
    } else if (tail_sum > 0) {
      probs[k] = (1.0 - kPeakMass) * weight[k] / tail_sum;
    } else {
      // Reached only when every tail weight came out as 0; an even split avoids dividing 0 by 0.
      probs[k] = (1.0 - kPeakMass) / (M - peaks);
    }
  }
  return probs;
}

// Lays the rows end to end as running sums, each starting afresh: 0.2, 0.3, 0.5 becomes 0.2, 0.5,
// 1.0. A row need not sum to 1, because draw_from scales by its last entry.
std::vector<double> cumulative_rows(const std::vector<std::vector<double>>& rows, int N, int M) {
  if (static_cast<int>(rows.size()) != N) {
    throw std::invalid_argument("sampler model: wrong number of output distributions");
  }
  std::vector<double> cumulative;
  cumulative.reserve(static_cast<std::size_t>(N) * static_cast<std::size_t>(M));
  for (const std::vector<double>& row : rows) {
    if (static_cast<int>(row.size()) != M) {
      throw std::invalid_argument("sampler model: wrong size of an output distribution");
    }
    double sum = 0;
    for (double p : row) {
      // Written as a negation so that NaN is refused too.
      if (!(p >= 0)) throw std::invalid_argument("sampler model: negative probability");
      sum += p;
      cumulative.push_back(sum);
    }
    if (!(sum > 0)) throw std::invalid_argument("sampler model: empty output distribution");
  }
  return cumulative;
}

}  // namespace

// The seed of one stream of a corpus: stream 0 draws the counts, lengths,
// symbols and the shuffle, stream c >= 1 the model of class c.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
  // Mixing the seed before adding the stream keeps seed 1 with stream 2 apart from seed 2 with
  // stream 1, which a plain sum would make equal.
  return mix64(mix64(seed) + stream);
}

double uniform_unit(std::mt19937_64& rng) {
  // A double holds 53 significant bits, so the conversion is exact and the largest result is 1 -
  // 2^-53, never 1.
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

std::int64_t uniform_int(std::mt19937_64& rng, std::int64_t low, std::int64_t high) {
  // Unsigned arithmetic keeps a negative low or a very wide interval from overflowing: -2..3 gives
  // a span of 5.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  // Here span + 1 would wrap to 0 and the remainders below would divide by zero; every output is a
  // valid result as it stands.
  if (span == UINT64_MAX) return static_cast<std::int64_t>(rng());
  const std::uint64_t range = span + 1;
  // Outputs at or above the largest multiple of `range` would favour the
  // small remainders; they are drawn again.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % range + 1) % range;
  // For a range of 10 the limit ends in ...609 and the six highest outputs are drawn again. For a
  // power of two the limit is UINT64_MAX and none are.
  std::uint64_t x = rng();
  while (x > limit) x = rng();
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + x % range);
}

sampler_model make_sampler_model(int state_num, int symbol_num, double mean_length,
                                 std::uint64_t seed) {
  if (state_num < 1 || symbol_num < 1 || !(mean_length >= 0) || std::isinf(mean_length)) {
    throw std::invalid_argument("make_sampler_model: bad sizes or mean length");
  }
  std::mt19937_64 rng(seed);
  sampler_model model;
  model.state_num = state_num;
  model.symbol_num = symbol_num;
  // A mean length of 70 over 5 states gives a mean stay of 14, so the stays vary between 11.2 and
  // 16.8; a stay of 14 means a forward probability of 1/14.
  const double mean_stay = mean_length / state_num;
  for (int i = 0; i < state_num; ++i) {
    // A stay of d steps on average is d - 1 self-loops and one forward
    // step: the forward probability is 1 / d. Each state's stay varies by
    // up to a fifth around the mean.
    const double stay = std::max(1.0, mean_stay * (0.8 + 0.4 * uniform_unit(rng)));
    const bool last = i == state_num - 1;
    model.next_trans.push_back(last ? 0.0 : 1.0 / stay);
    model.recur_trans.push_back(last ? 1.0 : 1.0 - 1.0 / stay);
    model.recur_out.push_back(peaked_distribution(symbol_num, rng));
    model.next_out.push_back(peaked_distribution(symbol_num, rng));
  }
  return model;
}

string_sampler::string_sampler(const sampler_model& model)
    : state_num_(model.state_num), symbol_num_(model.symbol_num) {
  // The output rows are checked by cumulative_rows. next_trans is not read: a step goes forward
  // whenever its draw is not below recur_trans.
  if (state_num_ < 1 || symbol_num_ < 1 ||
      static_cast<int>(model.recur_trans.size()) != state_num_) {
    throw std::invalid_argument("sampler model: bad sizes");
  }
  recur_trans_ = model.recur_trans;
  recur_cumulative_ = cumulative_rows(model.recur_out, state_num_, symbol_num_);
  next_cumulative_ = cumulative_rows(model.next_out, state_num_, symbol_num_);
}

namespace {

// The symbol whose cumulative interval holds u * total; entries of zero
// probability have empty intervals and are never drawn.
int draw_from(const double* cumulative, int M, std::mt19937_64& rng) {
  const double total = cumulative[M - 1];
  const double target = uniform_unit(rng) * total;
  // The first entry above the target (an upper bound), by a binary search
  // whose steps compile to conditional moves rather than branches.
  const double* base = cumulative;
  // The first entry above the target stays within base[0]..base[n]. With sums 0.2, 0.5, 1.0 and
  // target 0.6, base moves to 0.5 and stays there, and the step after the loop gives k = 2.
  for (int n = M; n > 1;) {
    const int half = n / 2;
    base = base[half] <= target ? base + half : base;
    n -= half;
  }
  int k = static_cast<int>(base - cumulative) + (*base <= target ? 1 : 0);
  // After this clamp k may sit on a symbol of zero probability, so the loop below steps back to
  // one with an interval: sums 0.4, 1.0, 1.0 go from 3 to 2 to 1.
  if (k == M) k = M - 1;  // rounding at the very top
  while (k > 0 && cumulative[k] == cumulative[k - 1]) --k;
  return k;
}

}  // namespace

// forward[s] is the time at which state s is left, so the list's size is also the current state.
// Returns true only if the last state is reached; with a single state that holds at once, without
// a draw.
bool string_sampler::walk(int length, std::mt19937_64& rng, std::vector<int>& forward) const {
  const int last = state_num_ - 1;
  forward.clear();
  // Once in the last state every remaining step is its self-loop.
  for (int t = 0; t < length && static_cast<int>(forward.size()) < last; ++t) {
    const auto s = forward.size();
    // Give up as soon as the last state is out of reach.
    if (last - static_cast<int>(s) > length - t) return false;
    // As draws are below 1, a recur_trans of 1 never moves on, and one of 0 always does.
    if (uniform_unit(rng) >= recur_trans_[s]) forward.push_back(t);
  }
  return static_cast<int>(forward.size()) == last;
}

// For N = 3 and length 9 the forward steps fall at times 3 and 6; for N = 4 and length 2 they fall
// at 0 and 1, and the path stops short of the last state. The product is taken in 64 bits so that
// it cannot overflow an int.
void string_sampler::lay_out(int length, std::vector<int>& forward) const {
  const int N = state_num_;
  forward.clear();
  for (int s = 0; s < N - 1 && s < length; ++s) {
    forward.push_back(
        length < N - 1 ? s : static_cast<int>((static_cast<std::int64_t>(s) + 1) * length / N));
  }
}

// Relies on the times in `forward` being strictly increasing, as walk and lay_out make them. With
// at most N - 1 of them, s stays a valid state.
std::vector<int> string_sampler::emit(int length, const std::vector<int>& forward,
                                      std::mt19937_64& rng) const {
  const auto M = static_cast<std::size_t>(symbol_num_);
  std::vector<int> symbols;
  symbols.reserve(static_cast<std::size_t>(length));
  std::size_t s = 0;
  for (int t = 0; t < length; ++t) {
    if (s < forward.size() && forward[s] == t) {
      symbols.push_back(draw_from(next_cumulative_.data() + s * M, symbol_num_, rng));
      ++s;
    } else {
      symbols.push_back(draw_from(recur_cumulative_.data() + s * M, symbol_num_, rng));
    }
  }
  return symbols;
}

std::vector<int> string_sampler::sample(int length, std::mt19937_64& rng) const {
  if (length < 0) throw std::invalid_argument("sample_string: negative length");
  std::vector<int> forward;
  forward.reserve(static_cast<std::size_t>(state_num_));
  bool found = false;
  for (int attempt = 0; attempt < kSampleAttempts && !found; ++attempt) {
    // Each attempt clears the list but leaves the generator advanced. When length is below N - 1,
    // walk fails before its first draw, so the attempts use up no outputs.
    found = walk(length, rng, forward);
  }
  if (!found) lay_out(length, forward);
  return emit(length, forward, rng);
}

// Draws a transition and then its symbol at each step, unlike sample(), which settles the whole
// path first. If the last state has recur_trans 1 its forward step never comes, and the string
// runs to `most` symbols.
std::vector<int> string_sampler::sample_to_end(int most, std::mt19937_64& rng) const {
  const auto M = static_cast<std::size_t>(symbol_num_);
  std::vector<int> symbols;
  std::size_t s = 0;
  const std::size_t last = static_cast<std::size_t>(state_num_ - 1);
  while (static_cast<int>(symbols.size()) < most) {
    const bool forward = uniform_unit(rng) >= recur_trans_[s];
    const double* rows = (forward ? next_cumulative_ : recur_cumulative_).data();
    symbols.push_back(draw_from(rows + s * M, symbol_num_, rng));
    // The symbol of the last forward step is already stored; leaving here also keeps s from
    // passing the last row.
    if (forward && s == last) break;
    if (forward) ++s;
  }
  return symbols;
}

std::vector<int> sample_string(const sampler_model& model, int length, std::mt19937_64& rng) {
  // Rebuilds the cumulative tables on each call, so a caller with many strings should keep one
  // string_sampler.
  return string_sampler(model).sample(length, rng);
}

std::string corpus_options_error(const corpus_options& o) {
  if (o.classes < 1 || o.classes > kMostClasses) return "the number of classes must be in 1..65535";
  if (o.min_strings < 0 || o.max_strings < o.min_strings) {
    return "the strings per class must satisfy 0 <= min <= max";
  }
  if (o.min_length < 0 || o.max_length < o.min_length) {
    return "the string lengths must satisfy 0 <= min <= max";
  }
  if (o.max_length > kLongestString) return "a string may hold at most 400 symbols";
  if (o.state_num < 1) return "the number of states must be at least 1";
  if (o.symbol_num < 1 || o.symbol_num > kMostSymbols) {
    return "the number of symbols must be in 1..32768";
  }
  return {};
}

sampler_model corpus_class_model(const corpus_options& options, int class_id) {
  const std::string error = corpus_options_error(options);
  if (!error.empty()) throw std::invalid_argument(error);
  if (class_id < 1 || class_id > options.classes) {
    throw std::invalid_argument("corpus_class_model: no such class");
  }
  const double mean_length = (options.min_length + options.max_length) / 2.0;
  return make_sampler_model(options.state_num, options.symbol_num, mean_length,
                            stream_seed(options.seed, static_cast<std::uint64_t>(class_id)));
}

std::mt19937_64 draw_corpus(const corpus_options& options,
                            const std::function<void(const sampled_string&)>& take) {
  const std::string error = corpus_options_error(options);
  if (!error.empty()) throw std::invalid_argument(error);
  // Draw 0 is the stream the corpus has always used.
  const std::uint64_t strings_seed = stream_seed(options.seed, 0);
  // Later draws branch off strings_seed rather than options.seed, whose streams 1 and up already
  // seed the class models.
  std::mt19937_64 rng(options.draw == 0 ? strings_seed : stream_seed(strings_seed, options.draw));
  sampled_string drawn;
  for (int c = 1; c <= options.classes; ++c) {
    const string_sampler sampler(corpus_class_model(options, c));
    const auto count = uniform_int(rng, options.min_strings, options.max_strings);
    for (std::int64_t n = 0; n < count; ++n) {
      const auto length =
          static_cast<int>(uniform_int(rng, options.min_length, options.max_length));
      // `drawn` is reused for the next string, so `take` must copy what it keeps.
      drawn.class_id = c;
      drawn.symbols = sampler.sample(length, rng);
      take(drawn);
    }
  }
  return rng;
}

std::vector<sampled_string> sample_corpus(const corpus_options& options) {
  std::vector<sampled_string> corpus;
  std::mt19937_64 rng =
      draw_corpus(options, [&](const sampled_string& drawn) { corpus.push_back(drawn); });
  shuffle_drawn(corpus, rng);
  return corpus;
}

void append_sequence_line(const sampled_string& s, std::string& text) {
  // An int takes at most 11 characters with its sign, so 16 are enough for labels and symbols.
  char number[16];
  auto put = [&](long long value) {
    const auto end = std::to_chars(number, number + sizeof number, value).ptr;
    text.append(number, end);
  };
  // Two symbols 7 and 12 of class 3 give the line "2 3 7 12".
  put(static_cast<long long>(s.symbols.size()));
  text.push_back(' ');
  put(s.class_id);
  for (int symbol : s.symbols) {
    text.push_back(' ');
    put(symbol);
  }
  text.push_back('\n');
}

std::string format_sequence_file(const std::vector<sampled_string>& strings) {
  std::string text;
  std::size_t symbols = 0;
  for (const sampled_string& s : strings) symbols += s.symbols.size();
  // A guess at the size to save reallocations: a blank and three digits per symbol, plus 12 per
  // line. Longer text still fits, as the string grows.
  text.reserve(symbols * 4 + strings.size() * 12);
  for (const sampled_string& s : strings) append_sequence_line(s, text);
  return text;
}
