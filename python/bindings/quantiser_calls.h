// The quantiser for the Python module: codebook training, quantisation and
// the codebook and frames files, on numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

// Adds train_codebook, quantise, write_codebook, read_codebook and
// read_frames_file to the module.
void add_quantiser_calls(pybind11::module_& m);
