/*
 * Finds the first reason why the strings cannot be scored and words it as a message, which a
 * caller can take as a string or have printed before the program ends.
 */
#include "string_checks.h"

#include "fatal.h"
#include "recogniser.h"
#include "report_streams.h"

std::string negative_length_message(int number, long long length) {
  return "string " + std::to_string(number) + ": length " + std::to_string(length) + " is negative";
}

std::string unscorable_strings(const model_list& list, const sequence* strings, int count) {
  const int negative = first_negative_length(strings, count);
  if (negative >= 0) return negative_length_message(negative + 1, strings[negative].length) + "\n";
  // Read only after find_symbol_fault has returned true.
  symbol_fault fault;
  if (!find_symbol_fault(list, strings, count, fault)) return "";
  // Symbols count from 0, so a model with symbol_num 4 reports the range 0..3.
  const scoring_model& model = list.models[fault.model_index];
  return "string " + std::to_string(fault.string_index + 1) + ": symbol " +
         std::to_string(fault.symbol) + " is outside model " + std::to_string(model.label) +
         "'s 0.." + std::to_string(model.tables->symbol_num - 1) + "\n";
}

void check_scored_strings(const model_list& list, const sequence* strings, int count) {
  const std::string message = unscorable_strings(list, strings, count);
  if (message.empty()) return;
  report_err() << message;
  fatal_exit(1);
}
