// End-to-end tests of trelm-select's machine-readable reports: the
// tab-separated tables and the JSON object hold the text table's figures
// and its choice; -v and unknown forms are refused.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

run_result run_select(const std::vector<std::string>& args) {
  return run_program(TRELM_SELECT_BINARY, args);
}

// A final newline yields no extra empty line, but blank lines inside the text are kept, so the
// line counts and indices in the tests depend on them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty pieces are dropped, so the padding of aligned columns vanishes: "  2   1" split at spaces
// gives "2" and "1". An empty cell between tabs vanishes too, and then shows up as a wrong number
// of cells.
std::vector<std::string> fields(const std::string& line, char separator) {
  std::vector<std::string> found;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, separator);) {
    if (!word.empty()) found.push_back(word);
  }
  return found;
}

// The order of the members matters: data is initialised from dir, so dir has to be declared first.
struct selection_data {
  temp_dir dir;
  std::string data = dir.file("data.seq");
  selection_data() {
    const corpus_options options = corpora::small_corpus(3, 10, 6, 11, corpora::kShortStrings);
    write_file(data, format_sequence_file(sample_corpus(options)));
  }
  // The ranges 1-3 and 1,2 make 3 * 2 = 6 candidates, and -k 3 gives the three fold columns; the
  // row counts and fixed line numbers in the tests rest on these values. Extra options go in
  // before the data file, which stays the last argument.
  run_result select(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-s", "1-3", "-r", "1,2", "-n", "6", "-k", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(data);
    return run_select(args);
  }
};

// The text table's rows without the seconds, as fields.
std::vector<std::vector<std::string>> text_rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(out)) {
    std::vector<std::string> w = fields(line, ' ');
    // A candidate row is known by a first word made of digits alone, which drops the header and
    // the "chosen:" line. The emptiness test has to come first, because a blank line has no w[0].
    if (w.empty() || w[0] == "states" || w[0].find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The seconds differ from run to run, and the tests compare separate runs. Seven fields
    // remain: states, ensemble, three folds, mean and sd.
    w.pop_back();
    rows.push_back(w);
  }
  return rows;
}

// --format tsv writes one table with its header line: the candidates by
// default, the choice with --table chosen.
TEST(SelectReport, TabSeparatedTablesHoldTheTextTable) {
  const selection_data d;
  const run_result text = d.select({});
  ASSERT_EQ(text.status, 0) << text.err;
  const run_result tsv = d.select({"--format", "tsv"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  // The choice of form may affect standard output only; the messages on standard error have to be
  // identical.
  EXPECT_EQ(tsv.err, text.err);
  const std::vector<std::string> lines = lines_of(tsv.out);
  // Named, the candidates are the same table (the seconds apart).
  const std::vector<std::string> named =
      lines_of(d.select({"--format", "tsv", "--table", "candidates"}).out);
  ASSERT_EQ(named.size(), lines.size());
  for (std::size_t r = 0; r < lines.size(); ++r) {
    // Cutting at the last tab removes the seconds, the one column that may differ between the two
    // runs.
    EXPECT_EQ(named[r].substr(0, named[r].rfind('\t')), lines[r].substr(0, lines[r].rfind('\t')));
  }
  ASSERT_EQ(lines.size(), 1u + 6u) << tsv.out;
  EXPECT_EQ(lines[0], "states\tensemble\tfold 1\tfold 2\tfold 3\tmean\tsd\tseconds");
  const std::vector<std::vector<std::string>> rows = text_rows(text.out);
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> cells = fields(lines[1 + r], '\t');
    // Two keys, three folds, mean, sd and seconds make eight cells. Checking this first means that
    // pop_back removes the seconds and not some other figure.
    ASSERT_EQ(cells.size(), 8u) << lines[1 + r];
    cells.pop_back();
    EXPECT_EQ(cells, rows[r]);
  }
  const run_result choice = d.select({"--format", "tsv", "--table", "chosen"});
  ASSERT_EQ(choice.status, 0) << choice.err;
  const std::vector<std::string> chosen_lines = lines_of(choice.out);
  ASSERT_EQ(chosen_lines.size(), 2u) << choice.out;
  EXPECT_EQ(chosen_lines[0], "states\tensemble\tfirst seed\tlast seed\tmean");
  // "chosen: S states, ensemble of K (seeds A..B), mean accuracy P%"
  std::smatch chosen;
  // The two literals join into one pattern. Its groups are the states, the ensemble size, the
  // first and last seed, and the mean without its percent sign.
  const std::regex pattern(R"(chosen: (\d+) states, ensemble of (\d+) \(seeds (\d+)\.\.(\d+)\), )"
                           R"(mean accuracy ([0-9.]+)%)");
  ASSERT_TRUE(std::regex_search(text.out, chosen, pattern)) << text.out;
  // The comparison is of text and not of numbers, so both forms must print the mean with the same
  // digits.
  EXPECT_EQ(chosen_lines[1], cat({chosen[1].str(), "\t", chosen[2].str(), "\t", chosen[3].str(),
                                  "\t", chosen[4].str(), "\t", chosen[5].str()}));
  // A table for the other forms, or one that does not exist, is refused.
  const run_result text_table = d.select({"--table", "chosen"});
  EXPECT_EQ(text_table.status, 1);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix
  // and lets more text follow the message.
  EXPECT_EQ(text_table.err.rfind("--table is for the tsv format only\n", 0), 0u);
  const run_result unknown = d.select({"--format", "tsv", "--table", "folds"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("unknown table for --table: \"folds\"\n", 0), 0u);
}

TEST(SelectReport, JsonObjectHoldsTheTextTable) {
  const selection_data d;
  // Both runs get the same -S value, so that the output form is the only difference between them.
  const run_result text = d.select({"-S", "5"});
  const run_result json = d.select({"-S", "5", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> lines = lines_of(json.out);
  ASSERT_EQ(lines.size(), 2u + 6u + 3u) << json.out;
  EXPECT_EQ(lines[0], "{\"folds\": 3,");
  EXPECT_EQ(lines[1], "\"candidates\": [");
  const std::vector<std::vector<std::string>> rows = text_rows(text.out);
  // The seconds are matched but not captured, so the seven groups line up with the seven fields of
  // a text row. Skipping the whole match with m.begin() + 1 then allows the two to be compared
  // directly.
  const std::regex candidate(R"(\{"states": (\d+), "ensemble": (\d+), "accuracy": \[([0-9.]+), )"
                             R"(([0-9.]+), ([0-9.]+)\], "mean": ([0-9.]+), "sd": ([0-9.]+), )"
                             R"("seconds": [0-9.]+\},?)");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[2 + r], m, candidate)) << lines[2 + r];
    EXPECT_EQ(std::vector<std::string>(m.begin() + 1, m.end()), rows[r]);
    // JSON allows no comma after the last element, so each row must end in one except the sixth,
    // where r + 1 is 6.
    EXPECT_EQ(lines[2 + r].back() == ',', r + 1 < rows.size());
  }
  EXPECT_EQ(lines[8], "],");
  std::smatch chosen;
  ASSERT_TRUE(std::regex_search(text.out, chosen,
                                std::regex(R"(chosen: (\d+) states, ensemble of (\d+) \(seeds )"
                                           R"((\d+)\.\.(\d+)\), mean accuracy ([0-9.]+)%)")));
  EXPECT_EQ(lines[9],
            cat({"\"chosen\": {\"states\": ", chosen[1].str(), ", \"ensemble\": ", chosen[2].str(),
                 ", \"first_seed\": ", chosen[3].str(), ", \"last_seed\": ", chosen[4].str(),
                 ", \"mean\": ", chosen[5].str(), "}"}));
  EXPECT_EQ(lines[10], "}");
}

TEST(SelectReport, TextIsTheDefaultAndBadFormsAreRefused) {
  const selection_data d;
  const run_result plain = d.select({});
  const run_result text = d.select({"--format", "text"});
  // The outputs cannot be compared whole because of the seconds, so the rows are compared without
  // them, and the first and last lines in full.
  EXPECT_EQ(text_rows(text.out), text_rows(plain.out));
  EXPECT_EQ(lines_of(text.out).front(), lines_of(plain.out).front());
  EXPECT_EQ(lines_of(text.out).back(), lines_of(plain.out).back());
  // The option -v is tried both before and after --format, since the refusal must not depend on
  // their order.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--format", "xml"}, {"--format", "json", "-v"}, {"-v", "--format", "tsv"}}) {
    const run_result r = d.select(bad);
    EXPECT_EQ(r.status, 1);
    // A refused call must leave standard output empty, so that a program reading the report never
    // receives part of one; the usage text goes to standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Model selection for discrete HMMs"), std::string::npos) << r.err;
  }
  // The specific message has to open standard error, ahead of the usage text that the loop above
  // looks for.
  EXPECT_EQ(d.select({"--format", "xml"}).err.rfind("unknown format for --format: \"xml\"\n", 0),
            0u);
  EXPECT_EQ(d.select({"-v", "--format", "json"}).err.rfind("-v is for the text format only\n", 0),
            0u);
}

}  // namespace
