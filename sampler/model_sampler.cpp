/*
 * Turns stored model states into rows that sum to 1 and draws labelled strings from them.
 * drawn_record_of builds the records; draw_from_records checks the request, seeds one generator
 * and goes through the records in order, handing each string to a callback. sample_records
 * collects those strings and goes on with the returned generator for the shuffle. Counts, lengths,
 * symbols and shuffle share that generator, so one extra or moved draw changes everything after
 * it.
 */
#include "model_sampler.h"

#include <stdexcept>

namespace {

// The seed of the strings of draw `draw` from a model file: a stream of its
// own, apart from those of trelm-gen's random models.
constexpr std::uint64_t kRecordStreams = 0x7265636f72647321u;

// The values must have a positive sum, since a row of zeros would divide to NaN: 2 and 6 become
// 0.25 and 0.75.
std::vector<double> normalised(const double* values, int M) {
  double sum = 0;
  for (int k = 0; k < M; ++k) sum += values[k];
  std::vector<double> out(values, values + M);
  for (double& v : out) v /= sum;
  return out;
}

}  // namespace

drawn_record drawn_record_of(int label, const state* const* states, int N, int M) {
  drawn_record record;
  record.label = label;
  sampler_model& m = record.model;
  m.state_num = N;
  m.symbol_num = M;
  for (int i = 0; i < N; ++i) {
    const state& s = *states[i];
    const double both = s.recur_trans + s.next_trans;
    m.recur_trans.push_back(s.recur_trans / both);
    m.next_trans.push_back(s.next_trans / both);
    m.recur_out.push_back(normalised(s.recur_out, M));
    m.next_out.push_back(normalised(s.next_out, M));
  }
  return record;
}

std::string record_draw_error(const record_draw& d) {
  if (d.min_strings < 0 || d.max_strings < d.min_strings) {
    return "the strings per record must satisfy 0 <= min <= max";
  }
  // With to_end the lengths play no part, so min_length and max_length go unchecked.
  if (d.to_end) return "";
  if (d.min_length < 0 || d.max_length < d.min_length) {
    return "the string lengths must satisfy 0 <= min <= max";
  }
  if (d.max_length > kLongestDrawnString) return "a string may hold at most 400 symbols";
  return "";
}

std::mt19937_64 draw_from_records(const std::vector<drawn_record>& records, const record_draw& draw,
                                  const std::function<void(const sampled_string&)>& take) {
  const std::string error = record_draw_error(draw);
  if (!error.empty()) throw std::invalid_argument(error);
  std::mt19937_64 rng(stream_seed(kRecordStreams, draw.draw));
  // One object is refilled for every string, so `take` must copy whatever it wants to keep after
  // it returns.
  sampled_string drawn;
  for (const drawn_record& record : records) {
    const string_sampler sampler(record.model);
    const auto count = uniform_int(rng, draw.min_strings, draw.max_strings);
    for (std::int64_t n = 0; n < count; ++n) {
      drawn.class_id = record.label;
      if (draw.to_end) {
        drawn.symbols = sampler.sample_to_end(kLongestDrawnString, rng);
      } else {
        const auto length = static_cast<int>(uniform_int(rng, draw.min_length, draw.max_length));
        drawn.symbols = sampler.sample(length, rng);
      }
      take(drawn);
    }
  }
  return rng;
}

std::vector<sampled_string> sample_records(const std::vector<drawn_record>& records,
                                           const record_draw& draw) {
  std::vector<sampled_string> strings;
  std::mt19937_64 rng =
      draw_from_records(records, draw, [&](const sampled_string& s) { strings.push_back(s); });
  shuffle_drawn(strings, rng);
  return strings;
}
