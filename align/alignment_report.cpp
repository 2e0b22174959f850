/*
 * Formats a finished alignment_set as text. write_alignments walks the entries in their stored
 * order, and write_entry builds each line in one string that all entries share, so its memory is
 * reused. The arcs alone carry the path: append_runs and append_arcs give two views of them.
 */
#include "alignment_report.h"

#include <cmath>
#include <string>

namespace {

// "0:0-4 1:5-9": the symbols emitted from each state of the path.
void append_runs(std::string& line, const unsigned char* arcs, int T) {
  int state = 0;
  int first = 0;
  for (int t = 0; t < T; ++t) {
    // A run closes at a forward arc or at the last symbol: arcs 0 0 1 0 give "0:0-2 1:3-3".
    if (arcs[t] == 0 && t + 1 < T) continue;
    if (first > 0) line += ' ';
    line += std::to_string(state) + ':' + std::to_string(first) + '-' + std::to_string(t);
    ++state;
    first = t + 1;
  }
}

void append_arcs(std::string& line, const unsigned char* arcs, int T) {
  for (int t = 0; t < T; ++t) line += arcs[t] != 0 ? 'f' : 's';
}

void write_entry(std::FILE* out, const alignment& entry, const model_list& list,
                 const sequence& string, const unsigned char* arcs, std::string& line) {
  line = std::to_string(entry.string_index + 1) + '\t' + std::to_string(string.class_id) + '\t';
  if (entry.record < 0) {
    // Five dashes keep the line at seven columns when there is no record.
    line += "-\t-\t-\t-\t-\n";
  } else {
    char score[32];
    // The literal "nan" avoids the sign that printf may put before a NaN; the unused argument is
    // ignored.
    std::snprintf(score, sizeof score, std::isnan(entry.score) ? "nan" : "%.6f", entry.score);
    line += std::to_string(list.models[entry.record].label) + '\t' +
            std::to_string(entry.record + 1) + '\t' + score + '\t';
    // An empty string still shows its score; only the two path columns become dashes.
    if (std::isnan(entry.score) || string.length == 0) {
      line += "-\t-\n";
    } else {
      append_runs(line, arcs, string.length);
      line += '\t';
      append_arcs(line, arcs, string.length);
      line += '\n';
    }
  }
  std::fputs(line.c_str(), out);
}

}  // namespace

void write_alignments(std::FILE* out, const alignment_set& set, const model_list& list,
                      const sequence* strings) {
  std::string line;
  for (std::size_t e = 0; e < set.count; ++e) {
    const alignment& entry = set.entries[e];
    write_entry(out, entry, list, strings[entry.string_index], set.arcs + entry.arcs, line);
  }
}
