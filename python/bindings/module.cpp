// The compiled part of the Python module: the reader, training into a
// model file in memory, and the model file's records and scores. The
// Python package on top of it gives the public interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fatal.h"
#include "file_replacement.h"
#include "kmeans.h"
#include "library_call.h"
#include "load_str.h"
#include "model_output.h"
#include "model_set.h"
#include "option_table.h"
#include "option_values.h"
#include "quantiser_calls.h"
#include "report_streams.h"
#include "selection_run.h"
#include "selection_setup.h"
#include "sequence_writer.h"
#include "string_records.h"
#include "thread_setting.h"
#include "training_options.h"
#include "training_run.h"
#include "trelm_log.h"
#include "tuning_options.h"

namespace py = pybind11;

namespace {

// Both classes are created while the module is initialised and kept for the life of the process,
// so warn_lines and raise_failure use them without a null test. A static py::object here would
// drop its reference at process exit, possibly after the interpreter has ended.
PyObject* file_error = nullptr;
PyObject* library_warning = nullptr;

// Each line of `text` as a warning. False when a warning has become an
// exception (a filter set to "error"); that exception is then pending.
bool warn_lines(std::string_view text) {
  // Takes one line off the front per turn: "a\n\nb" gives the warnings "a" and "b". The line is
  // removed before the test for an empty one, as the loop would otherwise never get past it. A
  // last line without a newline gives npos, and the whole rest is removed.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    // C++ code has no Python frame, so level 1 would name the Python line that calls into this
    // module; level 2 names the caller of that Python function.
    if (PyErr_WarnEx(library_warning, line.c_str(), 2) != 0) return false;
  }
  return true;
}

// Needs the GIL. It may throw, so results of the library call must have an owner before it runs.
// py::error_already_set picks up the exception that warn_lines left pending.
void warn_or_throw(const library_warnings& warnings) {
  if (!warn_lines(warnings)) throw py::error_already_set();
}

// The library's last line is its message; the lines before it were
// warnings. The exception carries the exit status the program would have
// ended with.
void raise_failure(const library_failure& failure) {
  // Runs inside the exception translator, so it reports by leaving a Python error set and
  // returning. With the reports "w1\nw2\nbad value\n" the trailing newline goes first and rfind
  // then splits at the last one left: "w1" and "w2" become warnings, "bad value" the message.
  // Without the trimming the message would be empty.
  std::string_view text = failure.reports;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t last = text.rfind('\n');
  const std::string message(last == std::string_view::npos ? text : text.substr(last + 1));
  // A warning that a filter has made an error is already pending at this return and takes the
  // place of the failure, so nothing may be set over it.
  if (last != std::string_view::npos && !warn_lines(text.substr(0, last))) return;
  PyObject* type = PyExc_ValueError;
  // rfind(prefix, 0) == 0 looks at position 0 alone, so it is a starts-with test. The exception's
  // type hangs on the first words of the message: "open sequence file ..." from
  // write_sequence_file becomes a FileError, and text with neither prefix a ValueError. Rewording
  // such a message changes what callers catch.
  if (message.rfind("No enough memory for ", 0) == 0) {
    type = PyExc_MemoryError;
  } else if (message.rfind("open ", 0) == 0) {
    type = file_error;
  }
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("status") = failure.status;
  PyErr_SetObject(type, error.ptr());
}

// With `lengths` None, `strings` is a list of one array per string; otherwise one flat array goes
// with an array of lengths. This reads Python objects and needs the GIL, so callers build their
// records first and release the GIL afterwards.
string_records records_of(const py::object& strings, const py::object& lengths) {
  if (lengths.is_none()) {
    // A str or bytes is iterable, so py::list would take it apart into characters or integers and
    // each would count as a string.
    if (py::isinstance<py::str>(strings) || py::isinstance<py::bytes>(strings)) {
      throw py::value_error("the strings must be a list of integer arrays");
    }
    return records_from_list(py::list(strings));
  }
  const py::array flat = py::array::ensure(strings);
  const py::array sizes = py::array::ensure(lengths);
  if (!flat || !sizes) throw py::value_error("the strings and lengths must be integer arrays");
  return records_from_flat(flat, sizes);
}

// The file is read into C memory with the GIL released, then copied into NumPy arrays with it
// held. Gives a list of int16 arrays, one per string, and an int32 array of the class labels in
// the same order.
py::tuple read_sequence_file(const std::string& path) {
  sequence* records = nullptr;
  int count = 0;
  int max_class = -1;
  library_warnings warnings;
  {
    py::gil_scoped_release unlocked;
    warnings =
        call_library("TotalBuf", [&] { count = load_str(path.c_str(), &records, &max_class); });
  }
  // The records get their owner before warn_or_throw, which may throw; in the other order they
  // would leak. The arrays below hold copies, so they outlive this buffer.
  std::unique_ptr<sequence, decltype(&std::free)> owned(records, &std::free);
  warn_or_throw(warnings);
  py::list strings(count);
  py::array_t<std::int32_t> labels(count);
  auto label = labels.mutable_unchecked<1>();
  for (int r = 0; r < count; ++r) {
    // A negative length is stored as read; such a string holds no symbol.
    const py::ssize_t length = records[r].length > 0 ? records[r].length : 0;
    py::array_t<std::int16_t> symbols(length);
    std::memcpy(symbols.mutable_data(), records[r].symbols,
                static_cast<std::size_t>(length) * sizeof(std::int16_t));
    strings[static_cast<std::size_t>(r)] = std::move(symbols);
    label(r) = records[r].class_id;
  }
  return py::make_tuple(strings, labels);
}

// Writes the strings and labels as a training-sequence file, checked by
// the reader's rules first, through the programs' safe replacement: only a
// complete file replaces an old one.
void write_sequence_file(const std::string& path, const py::object& strings,
                         const py::array& labels) {
  string_records records = records_of(strings, py::none());
  records.set_labels(labels);
  py::gil_scoped_release unlocked;
  call_library("sequence file", [&] {
    std::FILE* out = open_replacing_output(path.c_str());
    if (out == nullptr) {
      // The message comes before fatal_exit because raise_failure takes the last reported line as
      // the exception's text, and its leading "open " makes the error a FileError.
      report_err() << "open sequence file " << path << " for writing failed!\n";
      fatal_exit(1);
    }
    const bool written = write_sequence_records(out, records.data(), records.count());
    // finish_replacing_output stands first in the || so that it runs even after a failed write;
    // with the operands swapped, a failed write would skip it and leave the replacement begun
    // above unfinished.
    if (!finish_replacing_output() || !written) {
      report_err() << "write to sequence file " << path << " failed\n";
      fatal_exit(1);
    }
  });
}

// trelm's -e checks, with its messages.
void check_threshold(double threshold) {
  if (const char* refusal = threshold_refusal(threshold)) throw py::value_error(refusal);
}

// Returns the count unchanged when it lies in 1..kMostThreads, so train can assign the result
// directly, while recognise, align and score_records call it for the check alone. The text comes
// from the same writer that the module's thread_count_refusal uses, so the two agree.
int thread_count(int threads) {
  if (threads < 1 || threads > kMostThreads) {
    std::ostringstream refusal;
    write_thread_count_refusal(refusal, "threads");
    refusal << threads;
    throw py::value_error(refusal.str());
  }
  return threads;
}

// Copies the vector into a new one-dimensional array: without a base object py::array_t copies
// from the pointer, so the vector may go afterwards. An empty vector gives an array of length 0.
template <class T>
py::array_t<T> numbers(const std::vector<T>& values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The programs' refusal of an option's value, in the keyword's terms:
// "<what> for <keyword>: <the value's repr>".
py::value_error keyword_refusal(const char* what, const char* keyword, const py::object& value) {
  // The repr keeps the quotes of a string: the name foo for "init" ends in "for init: 'foo'". The
  // error is returned, not thrown, so callers must write `throw`.
  return py::value_error(std::string(what) + " for " + keyword + ": " +
                         std::string(py::str(py::repr(value))));
}

// trelm's long options of training, checked against their descriptions as
// trelm checks them: a gain is a real number (not a bool or a string of
// digits) and finite.
void apply_training_rules(bool trained_only, int max_passes, const py::object& min_gain,
                          training_settings& settings) {
  settings.trained_only = trained_only;
  const option_description& passes = training_option("max-passes");
  if (!option_accepts(passes, max_passes)) {
    throw keyword_refusal(passes.refusal, "max_passes", py::int_(max_passes));
  }
  settings.max_passes = max_passes;
  if (!min_gain.is_none()) {
    const option_description& gain = training_option("min-gain");
    const py::object real = py::module_::import("numbers").attr("Real");
    // The order of the tests matters. bool is a subclass of int and would pass as a Real, so True
    // would count as a gain of 1 without the first test. The cast comes last, when the value is
    // known to be a number; a string such as "0.1" stops at the second test.
    if (py::isinstance<py::bool_>(min_gain) || !py::isinstance(min_gain, real) ||
        !option_accepts(gain, min_gain.cast<double>())) {
      throw keyword_refusal(gain.refusal, "min_gain", min_gain);
    }
    settings.min_gain = min_gain.cast<double>();
  }
}

// A real number (not a bool) as a double; `what` refuses anything else.
double real_keyword(const py::handle& value, const char* what, const char* keyword) {
  const py::object real = py::module_::import("numbers").attr("Real");
  if (py::isinstance<py::bool_>(value) || !py::isinstance(value, real)) {
    throw keyword_refusal(what, keyword, py::reinterpret_borrow<py::object>(value));
  }
  return value.cast<double>();
}

// The keywords of the prior (pseudo_count, trans_pseudo_count, floor) in
// `tuning`, checked by the entries of --pseudo-count, --trans-pseudo-count
// and --floor (the floor against `symbols`); absent or None: not given.
void apply_prior(const py::dict& tuning, int symbols, training_settings& settings) {
  // The keywords are spelt with underscores and the option table with dashes, hence the mapping.
  // Both counts are checked and stored through their table entries, so the accepted range is kept
  // in one place.
  for (const char* keyword : {"pseudo_count", "trans_pseudo_count"}) {
    if (!tuning.contains(keyword) || tuning[keyword].is_none()) continue;
    const option_description& entry = tuning_option(
        std::string(keyword) == "pseudo_count" ? "pseudo-count" : "trans-pseudo-count");
    const double count = real_keyword(tuning[keyword], entry.refusal, keyword);
    if (!option_accepts(entry, count))
      throw keyword_refusal(entry.refusal, keyword, tuning[keyword]);
    option_reading value;
    value.number = count;
    apply_tuning_option(entry, value, settings);
  }
  if (tuning.contains("floor") && !tuning["floor"].is_none()) {
    const option_description& entry = tuning_option("floor");
    const double floor = real_keyword(tuning["floor"], entry.refusal, "floor");
    if (!option_accepts(entry, floor))
      throw keyword_refusal(entry.refusal, "floor", tuning["floor"]);
    // option_accepts sees the floor alone; this second test is needed for the limit that depends
    // on the number of symbols.
    if (!floor_fits(floor, symbols)) {
      char text[128];
      floor_refusal(text, sizeof text, floor, symbols, "symbols");
      throw py::value_error(text);
    }
    settings.prior.floor = floor;
  }
}

initial_model initial_model_named(const std::string& name) {
  initial_model init = initial_model::random;
  if (!parse_initial_model(name.c_str(), init)) {
    throw keyword_refusal(training_option("init").refusal, "init", py::str(name));
  }
  return init;
}

// Checks the arguments, trains without the GIL and returns the model file as bytes with a list of
// histories. The conversions that read Python objects come before the release, so train_records
// works on plain C++ data. Optional keywords that are absent or None leave the settings at their
// defaults.
py::tuple train(const py::object& strings, const py::object& lengths, const py::array& labels,
                int states, int symbols, int seed, double threshold, int only_class, int threads,
                bool log_likelihood, bool trained_only, int max_passes, const py::object& min_gain,
                const std::string& init, const py::dict& tuning) {
  check_threshold(threshold);
  training_request request;
  request.threads = thread_count(threads);
  string_records records = records_of(strings, lengths);
  records.set_labels(labels);
  request.log_likelihood = log_likelihood;
  training_settings& settings = request.settings;
  settings.states = states;
  settings.symbols = symbols;
  settings.single = only_class;
  settings.seed = seed;
  settings.threshold = to_single(threshold);  // held as -e holds it
  apply_training_rules(trained_only, max_passes, min_gain, settings);
  settings.init = initial_model_named(init);
  apply_prior(tuning, symbols, settings);
  if (tuning.contains("init_from") && !tuning["init_from"].is_none()) {
    request.init_from = py::str(tuning["init_from"]);
  }
  training_result result;
  {
    py::gil_scoped_release unlocked;
    result = train_records(records.data(), records.count(), records.max_class(), request);
  }
  // Warning needs the GIL, which is back by here. If a filter turns a warning into an error, the
  // trained model is dropped and the call raises.
  warn_or_throw(result.warnings);
  py::list histories;
  for (const class_passes& passes : result.histories) {
    histories.append(py::make_tuple(passes.class_id, numbers(passes.log_likelihood),
                                    numbers(passes.change), passes.passes, passes.converged));
  }
  return py::make_tuple(py::bytes(result.model_file), histories);
}

// trelm-score's class scores (strings x classes) and the recognised class
// of every string (its index, -1 when every score is NaN).
py::tuple recognise(const model_set& models, const py::object& strings, const py::object& lengths,
                    int threads) {
  thread_count(threads);
  const string_records records = records_of(strings, lengths);
  const auto rows = static_cast<py::ssize_t>(records.count());
  // The result arrays are allocated with the GIL held and filled through raw pointers without it.
  // `scores` is row-major, so class c of string r lies at r * class_count() + c: with 3 classes,
  // string 2 and class 1 are at index 7.
  py::array_t<double> scores({rows, static_cast<py::ssize_t>(models.class_count())});
  py::array_t<int> best(rows);
  double* out = scores.mutable_data();
  int* chosen = best.mutable_data();
  {
    py::gil_scoped_release unlocked;
    models.recognise_strings(records.data(), records.count(), threads, out, chosen);
  }
  return py::make_tuple(scores, best);
}

py::array_t<double> score_records(const model_set& models, const py::object& strings,
                                  const py::object& lengths, int threads) {
  thread_count(threads);
  const string_records records = records_of(strings, lengths);
  // One column per record here, where recognise has one per class; the two counts need not be
  // equal, so the shapes must not be exchanged.
  py::array_t<double> scores(
      {static_cast<py::ssize_t>(records.count()), static_cast<py::ssize_t>(models.record_count())});
  double* out = scores.mutable_data();
  {
    py::gil_scoped_release unlocked;
    models.score_records(records.data(), records.count(), threads, out);
  }
  return scores;
}

// Record j's probabilities as read through the state accessors:
// transitions (states x 2: self-loop, forward) and outputs (states x 2 x
// symbols).
py::tuple record_parameters(const model_set& models, int j) {
  // j comes straight from Python and is checked before models.record(j) is called. Negative
  // indexes are refused too; they do not count from the end as in a Python list.
  if (j < 0 || j >= models.record_count()) {
    throw py::index_error("no record " + std::to_string(j));
  }
  const model_record& model = models.record(j);
  const py::ssize_t N = model.state_num, M = model.symbol_num;
  py::array_t<double> transitions({N, py::ssize_t{2}});
  py::array_t<double> outputs({N, py::ssize_t{2}, M});
  auto t = transitions.mutable_unchecked<2>();
  auto o = outputs.mutable_unchecked<3>();
  for (py::ssize_t i = 0; i < N; ++i) {
    state& s = *model.states[i];
    // Given kReadOnly, the set_ calls serve as reads. Index 0 is the self-loop and 1 the forward
    // transition, in `outputs` as well as in `transitions`.
    t(i, 0) = s.set_recur_trans(state::kReadOnly);
    t(i, 1) = s.set_next_trans(state::kReadOnly);
    for (py::ssize_t k = 0; k < M; ++k) {
      o(i, 0, k) = s.set_recur_out(static_cast<int>(k), state::kReadOnly);
      o(i, 1, k) = s.set_next_out(static_cast<int>(k), state::kReadOnly);
    }
  }
  return py::make_tuple(transitions, outputs);
}

// trelm-score's class posteriors under equal priors of every row of
// `scores` (strings x classes log-likelihoods).
py::array_t<double> posteriors_of(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& scores) {
  // The number of dimensions is tested before shape(1) is asked for, which a 1-D array does not
  // have. c_style with forcecast has already made the input one contiguous row-major block of
  // doubles, so a pointer and two sizes describe it to posteriors_of_scores.
  if (scores.ndim() != 2) throw py::value_error("the scores must be a 2-D array");
  const py::ssize_t rows = scores.shape(0), columns = scores.shape(1);
  py::array_t<double> posteriors({rows, columns});
  posteriors_of_scores(scores.data(), static_cast<int>(rows), static_cast<int>(columns),
                       posteriors.mutable_data());
  return posteriors;
}

// trelm_log of every element of `x`, the same bits as the programs' logs
// on every machine.
py::array_t<double> log_of(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& x) {
  // The output takes the input's shape, whatever its number of dimensions. Both arrays are
  // contiguous and row-major, so they can be handled as flat runs of x.size() values: a 2 x 3
  // input is one run of 6.
  py::array_t<double> out(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
  trelm_log_many(x.data(), out.mutable_data(), static_cast<std::size_t>(x.size()));
  return out;
}

// trelm-align's paths of the strings, each under the records of the class
// of index classes[s] (-1: none): (string, record, score, arcs) tuples.
py::list align(const model_set& models, const py::object& strings, const py::object& lengths,
               const py::array_t<int, py::array::c_style | py::array::forcecast>& classes,
               int threads) {
  thread_count(threads);
  const string_records records = records_of(strings, lengths);
  if (classes.ndim() != 1 || classes.shape(0) != records.count()) {
    throw py::value_error("one class for every string");
  }
  // With 3 classes the values allowed are -1, 0, 1 and 2. These are class indexes, like
  // recognise's second result, and not the class labels of the model file.
  for (int s = 0; s < records.count(); ++s) {
    if (classes.at(s) < -1 || classes.at(s) >= models.class_count()) {
      throw py::value_error("no class " + std::to_string(classes.at(s)));
    }
  }
  std::vector<state_path> paths;
  {
    py::gil_scoped_release unlocked;
    paths = models.align(records.data(), records.count(), classes.data(), threads);
  }
  py::list result;
  // Each tuple names its string and record, so a caller need not assume one path per string. The
  // arcs are copied, as `paths` goes when the function returns.
  for (const state_path& path : paths) {
    py::array_t<std::uint8_t> arcs(static_cast<py::ssize_t>(path.arcs.size()), path.arcs.data());
    result.append(py::make_tuple(path.string_index, path.record, path.score, arcs));
  }
  return result;
}

// The posteriors of every state of record j at every symbol of one string
// (T x N) and the string's log-likelihood.
py::tuple record_state_posteriors(const model_set& models, int j, const py::object& string) {
  if (j < 0 || j >= models.record_count()) {
    throw py::index_error("no record " + std::to_string(j));
  }
  // The string is wrapped in a list so that records_of converts and checks it as it does many. `s`
  // below refers into `records`, which has to stay alive until state_posteriors is done.
  py::list one;
  one.append(string);
  const string_records records = records_of(one, py::none());
  const sequence& s = records.data()[0];
  py::array_t<double> posteriors(
      {static_cast<py::ssize_t>(s.length), static_cast<py::ssize_t>(models.record(j).state_num)});
  double* out = posteriors.mutable_data();
  double score = 0;
  {
    py::gil_scoped_release unlocked;
    score = models.state_posteriors(j, s, out);
  }
  return py::make_tuple(posteriors, score);
}

// trelm-gen --from's strings from the records: per record fewest..most
// strings of shortest..longest symbols (or, with to_end, each walk to its
// end), the set `draw`.
py::tuple sample_from_records(const model_set& models, int fewest, int most, int shortest,
                              int longest, bool to_end, std::uint64_t draw) {
  record_draw settings;
  settings.min_strings = fewest;
  settings.max_strings = most;
  settings.min_length = shortest;
  settings.max_length = longest;
  settings.to_end = to_end;
  settings.draw = draw;
  std::vector<sampled_string> drawn;
  {
    py::gil_scoped_release unlocked;
    call_unshared("strings", [&] { drawn = models.sample(settings); });
  }
  py::list strings(drawn.size());
  py::array_t<std::int32_t> labels(static_cast<py::ssize_t>(drawn.size()));
  for (std::size_t r = 0; r < drawn.size(); ++r) {
    py::array_t<std::int16_t> symbols(static_cast<py::ssize_t>(drawn[r].symbols.size()));
    std::int16_t* out = symbols.mutable_data();
    // Narrowed to int16, the type read_sequence_file gives, so sampled strings have the same form
    // as strings read from a file.
    for (std::size_t t = 0; t < drawn[r].symbols.size(); ++t) {
      out[t] = static_cast<std::int16_t>(drawn[r].symbols[t]);
    }
    strings[r] = std::move(symbols);
    labels.mutable_at(static_cast<py::ssize_t>(r)) = drawn[r].class_id;
  }
  return py::make_tuple(strings, labels);
}

// Per record, in file order: its number of states and of symbols.
py::array_t<std::int32_t> record_shapes(const model_set& models) {
  py::array_t<std::int32_t> shapes(
      {static_cast<py::ssize_t>(models.record_count()), py::ssize_t{2}});
  auto shape = shapes.mutable_unchecked<2>();
  for (int j = 0; j < models.record_count(); ++j) {
    shape(j, 0) = models.record(j).state_num;
    shape(j, 1) = models.record(j).symbol_num;
  }
  return shapes;
}

// Compares candidate settings over folds: checks the lists of candidates, runs select_records
// without the GIL and returns a table as a dict of columns. Entry i of states, ensemble, init,
// pseudo_count, mean, std and seconds, and row i of fold_accuracy, belong to the same candidate.
py::dict select_candidates(const py::object& strings, const py::object& lengths,
                           const py::array& labels, const std::vector<int>& states,
                           const std::vector<int>& ensemble_sizes, int symbols, int seed,
                           double threshold, int folds, int threads, bool train_chosen,
                           bool trained_only, int max_passes, const py::object& min_gain,
                           const std::vector<std::string>& inits, const py::dict& tuning) {
  check_threshold(threshold);
  selection_settings settings;
  settings.train_chosen = train_chosen;
  selection_setup& setup = settings.setup;
  setup.threads = thread_count(threads);
  string_records records = records_of(strings, lengths);
  records.set_labels(labels);
  setup.states = states;
  setup.ensemble_sizes = ensemble_sizes;
  setup.folds = folds;
  setup.training.symbols = symbols;
  setup.training.seed = seed;
  setup.training.threshold = to_single(threshold);  // held as -e holds it
  apply_training_rules(trained_only, max_passes, min_gain, setup.training);
  std::size_t at = 0;
  // read_init_list fills setup.inits and on a fault leaves in `at` the index of the name to quote.
  // The three faults throw, so the code after the switch runs with an accepted list.
  switch (read_init_list(inits, setup.inits, at)) {
    case init_list_fault::none:
      break;
    case init_list_fault::unknown:
      throw keyword_refusal(training_option("init").refusal, "init", py::str(inits[at]));
    case init_list_fault::twice:
      throw py::value_error("bad list of initialisations: \"" + inits[at] + "\" twice");
    case init_list_fault::empty:
      throw py::value_error("bad list of initialisations: empty");
  }
  apply_prior(tuning, symbols, setup.training);
  // "accuracy" is accepted without an assignment, so it relies on being the default in
  // selection_setup. None does not mean "not given" here, unlike for the other tuning keywords: it
  // turns into the text "None" and is refused.
  if (tuning.contains("criterion")) {
    const std::string criterion = py::str(tuning["criterion"]);
    if (criterion == "likelihood") {
      setup.criterion = selection_criterion::likelihood;
    } else if (criterion != "accuracy") {
      throw keyword_refusal("unknown criterion", "criterion", tuning["criterion"]);
    }
  }
  if (tuning.contains("pseudo_counts") && !tuning["pseudo_counts"].is_none()) {
    const option_description& count_option = tuning_option("pseudo-count");
    for (const py::handle value : tuning["pseudo_counts"]) {
      const double count = real_keyword(value, "bad list of pseudo-counts", "pseudo_count");
      if (!option_accepts(count_option, count)) {
        throw keyword_refusal("bad list of pseudo-counts", "pseudo_count",
                              py::reinterpret_borrow<py::object>(value));
      }
      setup.pseudo_counts.push_back(count);
    }
    // Sorting puts equal values side by side, as adjacent_find needs: 1, 0.5, 1 becomes 0.5, 1, 1
    // and is refused for the repeated 1. The search also gets the counts in ascending order,
    // whatever order the caller gave.
    std::sort(setup.pseudo_counts.begin(), setup.pseudo_counts.end());
    if (setup.pseudo_counts.empty() ||
        std::adjacent_find(setup.pseudo_counts.begin(), setup.pseudo_counts.end()) !=
            setup.pseudo_counts.end()) {
      throw py::value_error("bad list of pseudo-counts: empty or a value twice");
    }
  }
  selection_result result;
  {
    py::gil_scoped_release unlocked;
    result = select_records(records.data(), records.count(), records.max_class(), settings);
  }
  warn_or_throw(result.warnings);
  py::dict table;
  table["states"] = numbers(result.states);
  table["ensemble"] = numbers(result.ensemble_sizes);
  py::list init_names;
  for (const bool segmental_row : result.segmental) {
    init_names.append(segmental_row ? "segmental" : "random");
  }
  table["init"] = init_names;
  table["pseudo_count"] = numbers(result.pseudo_counts);
  // The accuracies come as one flat vector, a run of fold_count values per candidate: 4 candidates
  // and 5 folds make 20 values and a 4 x 5 array. reshape throws if the sizes do not agree.
  table["fold_accuracy"] = numbers(result.accuracy)
                               .reshape({static_cast<py::ssize_t>(result.states.size()),
                                         static_cast<py::ssize_t>(result.fold_count)});
  table["mean"] = numbers(result.mean);
  table["std"] = numbers(result.deviation);
  table["seconds"] = numbers(result.seconds);
  table["chosen"] = result.chosen;
  table["fold_of"] = numbers(result.fold_of);
  table["model_file"] = train_chosen ? py::object(py::bytes(result.model_file)) : py::none();
  return table;
}

// Replaces the file `path` by `data` whole, as the programs write theirs;
// OSError when a step fails (the old file is kept).
void replace_file(const std::string& path, const py::bytes& data) {
  const std::string bytes = data;
  bool replaced = false;
  int error = 0;
  {
    py::gil_scoped_release unlocked;
    replaced = replace_file_whole(path.c_str(), bytes);
    // errno is saved at once, since taking the GIL back may overwrite it. It is put back below
    // because PyErr_SetFromErrnoWithFilename reads it, and also picks the subclass by it, such as
    // FileNotFoundError for ENOENT.
    error = errno;
  }
  if (replaced) return;
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(_trelm, m) {
  m.doc() = "The compiled core of the trelm package.";
  // FileError derives from both OSError and ValueError, so code that catches ValueError for
  // refused arguments also catches a file that could not be opened.
  file_error = PyErr_NewException(
      "trelm.FileError",
      py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError)).release().ptr(),
      nullptr);
  library_warning = PyErr_NewException("trelm.TrelmWarning", PyExc_UserWarning, nullptr);
  m.attr("FileError") = py::handle(file_error);
  m.attr("TrelmWarning") = py::handle(library_warning);
  m.attr("MAX_SYMBOLS") = kMaxSymbols;
  m.attr("MAX_THREADS") = kMostThreads;
  // The defaults of the signatures: the programs' own.
  const training_settings training;
  const selection_setup selection;
  py::dict defaults;
  defaults["states"] = training.states;
  defaults["symbols"] = training.symbols;
  defaults["seed"] = training.seed;
  // The threshold as the usage text shows it (0.01), which -e and the
  // keyword round to the same single-precision value.
  defaults["threshold"] = std::strtod(shown_number(training.threshold).c_str(), nullptr);
  defaults["max_passes"] = training.max_passes;
  defaults["select_states"] = py::tuple(py::cast(selection.states));
  defaults["ensembles"] = py::tuple(py::cast(selection.ensemble_sizes));
  defaults["folds"] = selection.folds;
  const kmeans_settings codebook;
  defaults["k"] = codebook.size;
  defaults["codebook_seed"] = codebook.seed;
  defaults["max_iterations"] = codebook.max_iterations;
  defaults["tolerance"] = codebook.tolerance;
  m.attr("DEFAULTS") = defaults;
  m.attr("__version__") = TRELM_VERSION;
  // pybind11 runs this when a bound function throws. The handler takes library_failure alone;
  // another exception leaves the lambda through the rethrow, and pybind11 offers it to the next
  // translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const library_failure& failure) {
      raise_failure(failure);
    }
  });

  m.def("read_sequence_file", &read_sequence_file, py::arg("path"));
  m.def("write_sequence_file", &write_sequence_file, py::arg("path"), py::arg("strings"),
        py::arg("labels"));
  m.def("train", &train, py::arg("strings"), py::arg("lengths"), py::arg("labels"),
        py::arg("states"), py::arg("symbols"), py::arg("seed"), py::arg("threshold"),
        py::arg("only_class"), py::arg("threads"), py::arg("log_likelihood"),
        py::arg("trained_only"), py::arg("max_passes"), py::arg("min_gain"), py::arg("init"),
        py::arg("tuning"));

  m.def("class_posteriors", &posteriors_of, py::arg("scores"));
  add_quantiser_calls(m);
  m.def("log", &log_of, py::arg("x"));
  m.def("select", &select_candidates, py::arg("strings"), py::arg("lengths"), py::arg("labels"),
        py::arg("states"), py::arg("ensemble_sizes"), py::arg("symbols"), py::arg("seed"),
        py::arg("threshold"), py::arg("folds"), py::arg("threads"), py::arg("train_chosen"),
        py::arg("trained_only"), py::arg("max_passes"), py::arg("min_gain"), py::arg("inits"),
        py::arg("tuning"));
  m.def("replace_file", &replace_file, py::arg("path"), py::arg("data"));
  // Takes the value as text, so a caller can get the usual refusal for a number that
  // thread_count's int could not hold, such as 2**40.
  m.def(
      "thread_count_refusal",
      [](const std::string& value) {
        std::ostringstream refusal;
        write_thread_count_refusal(refusal, "threads");
        refusal << value;
        return refusal.str();
      },
      py::arg("value"));

  // The bound methods take the model set as const. Two kinds of index occur in them: a record's
  // position (ids, shapes, parameters, state_posteriors, the columns of score_records) and a
  // class's position (class_labels, recognise, the classes given to align). len() counts records,
  // not classes.
  py::class_<model_set>(m, "ModelSet")
      .def_static(
          "from_bytes",
          [](const py::bytes& bytes, const std::string& name, bool may_be_empty) {
            // The bytes are copied while the GIL is held; after the release the reader works on
            // the copy and no Python object is touched.
            std::string text = bytes;
            py::gil_scoped_release unlocked;
            return model_set::read(std::move(text), name, may_be_empty);
          },
          py::arg("bytes"), py::arg("name"), py::arg("may_be_empty") = false)
      .def_static(
          "from_file",
          [](const std::string& path) {
            py::gil_scoped_release unlocked;
            return model_set::read_file(path);
          },
          py::arg("path"))
      .def_property_readonly("bytes",
                             [](const model_set& models) { return py::bytes(models.bytes()); })
      .def("__len__", &model_set::record_count)
      .def_property_readonly("ids",
                             [](const model_set& models) {
                               py::array_t<std::int32_t> ids(models.record_count());
                               for (int j = 0; j < models.record_count(); ++j) {
                                 ids.mutable_at(j) = models.record(j).model_id;
                               }
                               return ids;
                             })
      .def_property_readonly("shapes", &record_shapes)
      .def_property_readonly("class_labels",
                             [](const model_set& models) {
                               py::array_t<std::int32_t> labels(models.class_count());
                               // Entry c is the label of class index c, so class_labels[best]
                               // turns recognise's index into a label. An index of -1 must be
                               // handled first, as NumPy would take the last entry for it.
                               for (int c = 0; c < models.class_count(); ++c) {
                                 labels.mutable_at(c) = models.class_label(c);
                               }
                               return labels;
                             })
      .def("parameters", &record_parameters, py::arg("record"))
      .def("recognise", &recognise, py::arg("strings"), py::arg("lengths"), py::arg("threads"))
      .def("align", &align, py::arg("strings"), py::arg("lengths"), py::arg("classes"),
           py::arg("threads"))
      .def("score_records", &score_records, py::arg("strings"), py::arg("lengths"),
           py::arg("threads"))
      .def("state_posteriors", &record_state_posteriors, py::arg("record"), py::arg("string"))
      .def("sample", &sample_from_records, py::arg("fewest"), py::arg("most"), py::arg("shortest"),
           py::arg("longest"), py::arg("to_end"), py::arg("draw"));
}
