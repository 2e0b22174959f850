// The compiled part of the Python module: the reader, training into a
// model file in memory, and the model file's records and scores. The
// Python package on top of it gives the public interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "library_call.h"
#include "load_str.h"
#include "model_set.h"
#include "selection_run.h"
#include "string_records.h"
#include "training_options.h"
#include "training_run.h"
#include "trelm_log.h"

namespace py = pybind11;

namespace {

constexpr int kMaxThreads = 1024;

PyObject* file_error = nullptr;
PyObject* library_warning = nullptr;

// Each line of `text` as a warning. False when a warning has become an
// exception (a filter set to "error"); that exception is then pending.
bool warn_lines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (PyErr_WarnEx(library_warning, line.c_str(), 2) != 0) return false;
  }
  return true;
}

void warn_or_throw(const library_warnings& warnings) {
  if (!warn_lines(warnings)) throw py::error_already_set();
}

// The library's last line is its message; the lines before it were
// warnings. The exception carries the exit status the program would have
// ended with.
void raise_failure(const library_failure& failure) {
  std::string_view text = failure.reports;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t last = text.rfind('\n');
  const std::string message(last == std::string_view::npos ? text : text.substr(last + 1));
  if (last != std::string_view::npos && !warn_lines(text.substr(0, last))) return;
  PyObject* type = PyExc_ValueError;
  if (message.rfind("No enough memory for ", 0) == 0) {
    type = PyExc_MemoryError;
  } else if (message.rfind("open ", 0) == 0) {
    type = file_error;
  }
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("status") = failure.status;
  PyErr_SetObject(type, error.ptr());
}

string_records records_of(const py::object& strings, const py::object& lengths) {
  if (lengths.is_none()) {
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

// trelm's -e checks, with its messages.
void check_threshold(double threshold) {
  if (std::isnan(threshold)) throw py::value_error("threshold must be a number");
  if (threshold < 0) throw py::value_error("threshold must not be negative");
}

int thread_count(int threads) {
  if (threads < 1 || threads > kMaxThreads) {
    throw py::value_error("threads must be a whole number from 1 to " +
                          std::to_string(kMaxThreads) + ", not " + std::to_string(threads));
  }
  return threads;
}

template <class T>
py::array_t<T> numbers(const std::vector<T>& values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The programs' refusal of an option's value, in the keyword's terms:
// "<what> for <keyword>: <the value's repr>".
py::value_error keyword_refusal(const char* what, const char* keyword, const py::object& value) {
  return py::value_error(std::string(what) + " for " + keyword + ": " +
                         std::string(py::str(py::repr(value))));
}

// trelm's long options of training, checked as trelm checks them: a gain is
// a real number (not a bool or a string of digits) and finite.
training_settings training_rules(bool trained_only, int max_passes, const py::object& min_gain) {
  training_settings rules;
  rules.trained_only = trained_only;
  if (!valid_max_passes(max_passes)) {
    throw keyword_refusal(kBadPasses, "max_passes", py::int_(max_passes));
  }
  rules.max_passes = max_passes;
  if (!min_gain.is_none()) {
    const py::object real = py::module_::import("numbers").attr("Real");
    if (py::isinstance<py::bool_>(min_gain) || !py::isinstance(min_gain, real)) {
      throw keyword_refusal(kBadGain, "min_gain", min_gain);
    }
    rules.min_gain = min_gain.cast<double>();
    if (!valid_min_gain(rules.min_gain)) throw keyword_refusal(kBadGain, "min_gain", min_gain);
  }
  return rules;
}

initial_model initial_model_named(const std::string& name) {
  initial_model init = initial_model::random;
  if (!parse_initial_model(name.c_str(), init)) {
    throw keyword_refusal(kBadInit, "init", py::str(name));
  }
  return init;
}

py::tuple train(const py::object& strings, const py::object& lengths, const py::array& labels,
                int states, int symbols, int seed, double threshold, int only_class, int threads,
                bool log_likelihood, bool trained_only, int max_passes, const py::object& min_gain,
                const std::string& init) {
  check_threshold(threshold);
  thread_count(threads);
  string_records records = records_of(strings, lengths);
  records.set_labels(labels);
  training_request settings{states,     symbols, seed,           threshold,
                            only_class, threads, log_likelihood, {}};
  settings.rules = training_rules(trained_only, max_passes, min_gain);
  settings.rules.init = initial_model_named(init);
  training_result result;
  {
    py::gil_scoped_release unlocked;
    result = train_records(records.data(), records.count(), records.max_class(), settings);
  }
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
  for (const state_path& path : paths) {
    py::array_t<std::uint8_t> arcs(static_cast<py::ssize_t>(path.arcs.size()), path.arcs.data());
    result.append(py::make_tuple(path.string_index, path.record, path.score, arcs));
  }
  return result;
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

py::dict select_candidates(const py::object& strings, const py::object& lengths,
                           const py::array& labels, const std::vector<int>& states,
                           const std::vector<int>& ensemble_sizes, int symbols, int seed,
                           double threshold, int folds, int threads, bool train_chosen,
                           bool trained_only, int max_passes, const py::object& min_gain,
                           const std::vector<std::string>& inits) {
  check_threshold(threshold);
  thread_count(threads);
  string_records records = records_of(strings, lengths);
  records.set_labels(labels);
  selection_settings settings{states, ensemble_sizes, symbols,      seed, threshold,
                              folds,  threads,        train_chosen, {},   {initial_model::random}};
  settings.rules = training_rules(trained_only, max_passes, min_gain);
  bool random = false, segmental = false;
  for (const std::string& name : inits) {
    bool& tried = initial_model_named(name) == initial_model::random ? random : segmental;
    if (tried) throw py::value_error("bad list of initialisations: \"" + name + "\" twice");
    tried = true;
  }
  if (!random && !segmental) throw py::value_error("bad list of initialisations: empty");
  settings.inits.clear();
  if (random) settings.inits.push_back(initial_model::random);
  if (segmental) settings.inits.push_back(initial_model::segmental);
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

}  // namespace

PYBIND11_MODULE(_trelm, m) {
  m.doc() = "The compiled core of the trelm package.";
  file_error = PyErr_NewException(
      "trelm.FileError",
      py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError)).release().ptr(),
      nullptr);
  library_warning = PyErr_NewException("trelm.TrelmWarning", PyExc_UserWarning, nullptr);
  m.attr("FileError") = py::handle(file_error);
  m.attr("TrelmWarning") = py::handle(library_warning);
  m.attr("MAX_SYMBOLS") = kMaxSymbols;
  m.attr("__version__") = TRELM_VERSION;
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const library_failure& failure) {
      raise_failure(failure);
    }
  });

  m.def("read_sequence_file", &read_sequence_file, py::arg("path"));
  m.def("train", &train, py::arg("strings"), py::arg("lengths"), py::arg("labels"),
        py::arg("states"), py::arg("symbols"), py::arg("seed"), py::arg("threshold"),
        py::arg("only_class"), py::arg("threads"), py::arg("log_likelihood"),
        py::arg("trained_only"), py::arg("max_passes"), py::arg("min_gain"), py::arg("init"));

  m.def("class_posteriors", &posteriors_of, py::arg("scores"));
  m.def("log", &log_of, py::arg("x"));
  m.def("select", &select_candidates, py::arg("strings"), py::arg("lengths"), py::arg("labels"),
        py::arg("states"), py::arg("ensemble_sizes"), py::arg("symbols"), py::arg("seed"),
        py::arg("threshold"), py::arg("folds"), py::arg("threads"), py::arg("train_chosen"),
        py::arg("trained_only"), py::arg("max_passes"), py::arg("min_gain"), py::arg("inits"));
  m.attr("__version__") = TRELM_VERSION;

  py::class_<model_set>(m, "ModelSet")
      .def_static(
          "from_bytes",
          [](const py::bytes& bytes, const std::string& name, bool may_be_empty) {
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
           py::arg("threads"));
}
