#include "string_checks.h"

#include <algorithm>
#include <atomic>

#include "fatal.h"
#include "recogniser.h"
#include "report_streams.h"

std::string negative_length_message(int number, long long length) {
  return "string " + std::to_string(number) + ": length " + std::to_string(length) + " is negative";
}

std::string unscorable_strings(const model_list& list, const sequence* strings, int count) {
  const int negative = first_negative_length(strings, count);
  if (negative >= 0) return negative_length_message(negative + 1, strings[negative].length) + "\n";
  symbol_fault fault;
  if (!find_symbol_fault(list, strings, count, fault)) return "";
  const scoring_model& model = list.models[fault.model_index];
  return "string " + std::to_string(fault.string_index + 1) + ": symbol " +
         std::to_string(fault.symbol) + " is outside model " + std::to_string(model.label) +
         "'s 0.." + std::to_string(model.tables->symbol_num - 1) + "\n";
}

namespace {

// Whether every length is 0 or more and every symbol below `symbols`, the
// smallest alphabet of the models: a plain scan that the compiler runs in
// vector registers, the strings cut into parts on the pool if there is one.
bool all_scorable(int symbols, const sequence* strings, int count, work_pool* pool) {
  constexpr int kParts = 64;
  std::atomic<bool> scorable{true};
  const auto check_part = [&](std::size_t part) {
    const auto p = static_cast<long long>(part);
    const int begin = static_cast<int>(p * count / kParts);
    const int end = static_cast<int>((p + 1) * count / kParts);
    for (int s = begin; s < end; ++s) {
      const std::int16_t* symbol = strings[s].symbols;
      const int length = strings[s].length;
      if (length < 0 || !std::all_of(symbol, symbol + length,
                                     [symbols](int k) { return k >= 0 && k < symbols; })) {
        scorable.store(false, std::memory_order_relaxed);
        return;
      }
    }
  };
  if (pool != nullptr) {
    pool->parallel_for(kParts, check_part);
  } else {
    for (std::size_t part = 0; part < kParts && scorable.load(std::memory_order_relaxed); ++part) {
      check_part(part);
    }
  }
  return scorable.load();
}

}  // namespace

void check_scored_strings(const model_list& list, const sequence* strings, int count,
                          work_pool* pool) {
  // The quick check passes the strings of any run that scores; only a
  // failing one needs the search for the first fault and its model.
  if (list.count > 0) {
    int smallest = list.models[0].tables->symbol_num;
    for (int j = 1; j < list.count; ++j) {
      smallest = std::min(smallest, list.models[j].tables->symbol_num);
    }
    if (all_scorable(smallest, strings, count, pool)) return;
  }
  const std::string message = unscorable_strings(list, strings, count);
  if (message.empty()) return;
  report_err() << message;
  fatal_exit(1);
}
