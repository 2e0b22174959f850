/*
 * Gives Python the k-means codebook calls: training a codebook, turning frames into symbols, and
 * reading and writing codebook and frames files. Arrays from Python are checked for shape and
 * finite values and then viewed as frame rows, while options are checked against trelm-vq's own
 * option table. The numeric and file work runs with the GIL released, inside call_library or
 * call_unshared. Results in C memory are copied into NumPy arrays before that memory is released.
 */
#include "quantiser_calls.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "codebook_file.h"
#include "fatal.h"
#include "frames_file.h"
#include "kmeans.h"
#include "library_call.h"
#include "model_output.h"
#include "option_table.h"
#include "report_streams.h"
#include "vq_options.h"

namespace py = pybind11;

namespace {

using rows_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A 2-D array of finite doubles as frame rows.
frame_rows rows_of(const rows_array& frames, const char* what) {
  // The result points into `frames` and owns nothing, so the array must outlive it. NaN and both
  // infinities are refused. With no columns n is 0, so the loop and its division by shape(1) are
  // not reached.
  if (frames.ndim() != 2) throw py::value_error(std::string(what) + " must be a 2-D array");
  const double* values = frames.data();
  const std::size_t n =
      static_cast<std::size_t>(frames.shape(0)) * static_cast<std::size_t>(frames.shape(1));
  for (std::size_t e = 0; e < n; ++e) {
    if (!std::isfinite(values[e])) {
      throw py::value_error(std::string(what) + " must be finite: value " +
                            std::to_string(e / static_cast<std::size_t>(frames.shape(1))) +
                            " is not");
    }
  }
  return {values, static_cast<std::size_t>(frames.shape(0)), static_cast<int>(frames.shape(1))};
}

// A keyword's value checked against trelm-vq's option `letter` as trelm-vq
// checks it: a real number (an integer for a whole-number option; not a
// bool) that the option accepts, else "<refusal> for <keyword>: <repr>".
// `whole` asks for an integer also where trelm-vq reads a number (the seed).
double option_keyword(char letter, const char* keyword, const py::object& value,
                      bool whole = false) {
  // find_option looks an option up by text, hence the one-character string. Its result is
  // dereferenced untested, so `letter` must be in trelm-vq's training table.
  const char name[2] = {letter, '\0'};
  const option_description& entry = *find_option(vq_train_option_table(), name);
  whole = whole || entry.value == option_value::whole_int;
  const py::object kind = py::module_::import("numbers").attr(whole ? "Integral" : "Real");
  // A Python bool is also an Integral, so True would pass as 1 without the first test. `number`
  // guards the casts below, which would throw an error of their own for a string. For a
  // whole-number option 8 passes and 8.0 is refused, as a float is no Integral.
  const bool number = !py::isinstance<py::bool_>(value) && py::isinstance(value, kind);
  if (!number || !option_accepts(entry, value.cast<double>())) {
    throw py::value_error(std::string(entry.refusal) + " for " + keyword + ": " +
                          std::string(py::str(py::repr(value))));
  }
  return value.cast<double>();
}

py::tuple train(const rows_array& frames, const py::object& k, const py::object& seed,
                const py::object& max_iterations, const py::object& tolerance, bool split,
                const py::object& threads) {
  kmeans_settings settings;
  settings.size = static_cast<int>(option_keyword('k', "k", k));
  settings.seed = static_cast<std::uint32_t>(option_keyword('S', "seed", seed, true));
  settings.max_iterations = static_cast<int>(option_keyword('i', "max_iterations", max_iterations));
  settings.tolerance = option_keyword('e', "tolerance", tolerance);
  settings.split = split;
  settings.threads = static_cast<int>(option_keyword('t', "threads", threads));
  const frame_rows rows = rows_of(frames, "the frames");
  // More centres than frames are refused before training: 5 frames with k = 8 give "5 frames,
  // fewer than the 8 centres".
  if (rows.count < static_cast<std::size_t>(settings.size)) {
    throw py::value_error(std::to_string(rows.count) + " frames, fewer than the " +
                          std::to_string(settings.size) + " centres");
  }
  if (rows.dimension < 1) throw py::value_error("frames of no values");
  kmeans_result result;
  {
    py::gil_scoped_release unlocked;
    // The k-means++ start draws from the global generator.
    call_library("codebook", [&] { result = train_codebook(rows, settings); });
  }
  // Without a base object py::array_t copies the centres, so the C memory can be released below
  // while the array lives on.
  py::array_t<double> centres(
      {static_cast<py::ssize_t>(result.size), static_cast<py::ssize_t>(result.dimension)},
      result.centres);
  const py::tuple out =
      py::make_tuple(centres, result.iterations, result.distortion, result.empty_clusters);
  release_kmeans_result(result);
  return out;
}

py::array_t<std::int32_t> quantise(const rows_array& centres, const rows_array& frames,
                                   const py::object& thread_count) {
  const int threads = static_cast<int>(option_keyword('t', "threads", thread_count));
  const frame_rows book = rows_of(centres, "the codebook");
  const frame_rows rows = rows_of(frames, "the frames");
  if (book.count < 1) throw py::value_error("the codebook has no centre");
  // With no frames the widths are not compared, so an empty array of another width gives an empty
  // result.
  if (rows.count > 0 && rows.dimension != book.dimension) {
    throw py::value_error("frames of " + std::to_string(rows.dimension) +
                          " values, the codebook's centres have " + std::to_string(book.dimension));
  }
  py::array_t<std::int32_t> symbols(static_cast<py::ssize_t>(rows.count));
  std::int32_t* out = symbols.mutable_data();
  // Stays released to the end of the function. Locals are destroyed in reverse order, so the GIL
  // is back before `symbols`, declared earlier, is destroyed.
  py::gil_scoped_release unlocked;
  call_unshared("symbols", [&] {
    quantise_frames(book.values, static_cast<int>(book.count), rows, threads, out);
  });
  return symbols;
}

void write_codebook_file(const std::string& path, const rows_array& centres) {
  const frame_rows book = rows_of(centres, "the codebook");
  // `codebook` holds a non-const pointer, so the const is cast away to lend it the caller's
  // values. They belong to the NumPy array and must not go to release_codebook, unlike those that
  // read_codebook_file gets.
  const codebook written{static_cast<int>(book.count), book.dimension,
                         const_cast<double*>(book.values)};
  py::gil_scoped_release unlocked;
  call_library("codebook file", [&] {
    std::FILE* out = open_replacing_output(path.c_str());
    if (out == nullptr) {
      report_err() << "open " << path << " failed!\n";
      fatal_exit(255);
    }
    const bool done = write_codebook(out, written);
    // As the first operand of ||, the finishing call runs even when write_codebook has failed.
    if (!finish_replacing_output() || !done) {
      report_err() << "write to codebook file " << path << " failed\n";
      fatal_exit(255);
    }
  });
}

py::array_t<double> read_codebook_file(const std::string& path) {
  codebook book;
  {
    py::gil_scoped_release unlocked;
    call_library("codebook", [&] { book = read_codebook(path.c_str()); });
  }
  py::array_t<double> centres(
      {static_cast<py::ssize_t>(book.size), static_cast<py::ssize_t>(book.dimension)},
      book.centres);
  release_codebook(book);
  return centres;
}

py::tuple read_frames(const std::string& path) {
  frames_file file;
  {
    py::gil_scoped_release unlocked;
    call_library("frames", [&] { file = read_frames_file(path.c_str()); });
  }
  py::list utterances;
  py::array_t<std::int32_t> labels(file.utterance_count);
  for (int u = 0; u < file.utterance_count; ++u) {
    // `first` has one entry more than there are utterances, and utterance u takes the rows from
    // first[u] up to but not including first[u + 1]. With first = 0, 3, 5 the second utterance has
    // 2 rows and starts 3 * dimension values into the block.
    const std::size_t first = file.first[u], count = file.first[u + 1] - first;
    const auto dim = static_cast<std::size_t>(file.dimension);
    utterances.append(py::array_t<double>(
        {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(file.dimension)},
        file.values + first * dim));
    labels.mutable_at(u) = file.labels[u];
  }
  release_frames_file(file);
  return py::make_tuple(utterances, labels);
}

}  // namespace

void add_quantiser_calls(py::module_& m) {
  m.def("train_codebook", &train, py::arg("frames"), py::arg("k"), py::arg("seed"),
        py::arg("max_iterations"), py::arg("tolerance"), py::arg("split"), py::arg("threads"));
  m.def("quantise", &quantise, py::arg("centres"), py::arg("frames"), py::arg("threads"));
  m.def("write_codebook", &write_codebook_file, py::arg("path"), py::arg("centres"));
  m.def("read_codebook", &read_codebook_file, py::arg("path"));
  m.def("read_frames_file", &read_frames, py::arg("path"));
}
