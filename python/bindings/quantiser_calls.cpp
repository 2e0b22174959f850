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
#include "report_streams.h"

namespace py = pybind11;

namespace {

using rows_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A 2-D array of finite doubles as frame rows.
frame_rows rows_of(const rows_array& frames, const char* what) {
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

py::tuple train(const rows_array& frames, int size, std::uint32_t seed, int max_iterations,
                double tolerance, bool split, int threads) {
  const frame_rows rows = rows_of(frames, "the frames");
  if (size < 1 || size > 32768) throw py::value_error("k must be 1 to 32768");
  if (rows.count < static_cast<std::size_t>(size)) {
    throw py::value_error(std::to_string(rows.count) + " frames, fewer than the " +
                          std::to_string(size) + " centres");
  }
  if (rows.dimension < 1) throw py::value_error("frames of no values");
  if (max_iterations < 1) throw py::value_error("max_iterations must be 1 or more");
  if (!(tolerance >= 0) || !std::isfinite(tolerance)) {
    throw py::value_error("tolerance must be a finite number of 0 or more");
  }
  if (threads < 1 || threads > 1024) throw py::value_error("threads must be 1 to 1024");
  kmeans_settings settings;
  settings.size = size;
  settings.seed = seed;
  settings.max_iterations = max_iterations;
  settings.tolerance = tolerance;
  settings.split = split;
  settings.threads = threads;
  kmeans_result result;
  {
    py::gil_scoped_release unlocked;
    // The k-means++ start draws from the global generator.
    call_library("codebook", [&] { result = train_codebook(rows, settings); });
  }
  py::array_t<double> centres(
      {static_cast<py::ssize_t>(result.size), static_cast<py::ssize_t>(result.dimension)},
      result.centres);
  const py::tuple out =
      py::make_tuple(centres, result.iterations, result.distortion, result.empty_clusters);
  release_kmeans_result(result);
  return out;
}

py::array_t<std::int32_t> quantise(const rows_array& centres, const rows_array& frames,
                                   int threads) {
  const frame_rows book = rows_of(centres, "the codebook");
  const frame_rows rows = rows_of(frames, "the frames");
  if (book.count < 1) throw py::value_error("the codebook has no centre");
  if (rows.count > 0 && rows.dimension != book.dimension) {
    throw py::value_error("frames of " + std::to_string(rows.dimension) +
                          " values, the codebook's centres have " + std::to_string(book.dimension));
  }
  if (threads < 1 || threads > 1024) throw py::value_error("threads must be 1 to 1024");
  py::array_t<std::int32_t> symbols(static_cast<py::ssize_t>(rows.count));
  std::int32_t* out = symbols.mutable_data();
  py::gil_scoped_release unlocked;
  call_unshared("symbols", [&] {
    quantise_frames(book.values, static_cast<int>(book.count), rows, threads, out);
  });
  return symbols;
}

void write_codebook_file(const std::string& path, const rows_array& centres) {
  const frame_rows book = rows_of(centres, "the codebook");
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
