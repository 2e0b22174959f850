// The streams that the messages of code outside a model's training go to
// (the sequence reader, the model-file reader, the option checks): the
// standard output and the error stream. Training writes to the streams of
// its model's pass context instead.
#pragma once

#include <ostream>

std::ostream& report_out();
std::ostream& report_err();
