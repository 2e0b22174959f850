// How a trelm_run fuzz input becomes a command line: the first bytes pick
// options of small sizes and capped thresholds, the operands and the number
// of worker threads; the rest is the training-sequence file. Shared by the
// fuzz target and the regression test that replays its saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

struct run_input {
  std::vector<std::string> args;  // argv[0] first
  std::string threads;            // the value of TRELM_THREADS
  std::size_t sequence_offset;    // where the sequence file begins
};

// Paths the operands may name: `dir` holds train.seq and models.txt, and
// has no subdirectory no-such-dir.
inline run_input decode_run_input(const std::uint8_t* data, std::size_t size,
                                  const std::string& dir) {
  // Thresholds that keep a run short: training converges long before the
  // cap of passes. Unparsable and negative ones exercise the refusal.
  static const char* const kThresholds[] = {"1e30", "100",  "1",   "0.5", "0.1", "0.05",
                                            "0.01", "1e40", "nan", "-1",  "inf", "-0"};
  static const char* const kSeeds[] = {"-1",         "0",           "1",          "9373",
                                       "2147483647", "-2147483648", "99999999999"};
  static const char* const kThreads[] = {"1", "1", "1", "2", "0"};
  std::size_t pos = 0;
  auto next = [&]() -> unsigned { return pos < size ? data[pos++] : 0; };
  const std::string sequence = dir + "/train.seq";
  const std::string model = dir + "/models.txt";

  run_input input;
  std::vector<std::string>& args = input.args;
  args.push_back("trelm");
  const unsigned options = next() % 7;
  for (unsigned o = 0; o < options; ++o) {
    const unsigned kind = next() % 13;
    const unsigned value = next();
    const std::string n = std::to_string(static_cast<int>(value % 10) - 1);  // -1 .. 8
    const std::string m = std::to_string(static_cast<int>(value % 18) - 1);  // -1 .. 16
    switch (kind) {
      case 0:
        args.insert(args.end(), {"-s", n});
        break;
      case 1:
        args.push_back("-s" + n);
        break;
      case 2:
        args.insert(args.end(), {"-n", m});
        break;
      case 3:
        args.push_back("-n" + m);
        break;
      case 4:
        args.insert(args.end(), {"-i", std::to_string(static_cast<int>(value % 5) - 1)});
        break;
      case 5:
        args.insert(args.end(), {"-S", kSeeds[value % std::size(kSeeds)]});
        break;
      case 6:
        args.insert(args.end(), {"-e", kThresholds[value % std::size(kThresholds)]});
        break;
      case 7:
        args.push_back("-v");
        break;
      case 8:
        args.push_back("-vv");
        break;
      case 9:
        args.push_back("-vs" + n);
        break;
      case 10:
        args.push_back(value % 2 == 0 ? "-x" : "-q");
        break;
      case 11:
        args.push_back("--");
        break;
      default:
        args.push_back("-e");
        break;  // may take the next argument
    }
  }
  switch (next() % 8) {
    case 0:
      args.push_back(sequence);
      break;  // one operand
    case 1:
      args.insert(args.end(), {sequence, model, "x"});
      break;
    case 2:
      args.insert(args.end(), {sequence + ".missing", model});
      break;
    case 3:
      args.insert(args.end(), {sequence, dir + "/no-such-dir/models.txt"});
      break;
    case 4:
      args.insert(args.end(), {sequence, model, "-v"});
      break;  // an option after them
    default:
      args.insert(args.end(), {sequence, model});
      break;
  }
  input.threads = kThreads[next() % std::size(kThreads)];
  input.sequence_offset = pos;
  return input;
}

}  // namespace fuzz
