// trelm's natural logarithm: ln x correctly rounded to the nearest double,
// ties to even, so that every machine and instruction set gives the same
// bits for every log the programs take. A fast path good to about 2^-73
// with a test of whether its result rounds unambiguously, and an exact
// slow path for the rest (about 1 argument in 3 million).
#pragma once

#include <cstddef>

// ln x: ln(+-0) = -inf (dividing by zero), ln(x < 0) = NaN (invalid, the
// bits 0xfff8000000000000 on every machine), ln(+inf) = +inf, ln(NaN) = the
// NaN quieted, ln 1 = +0; subnormal x as any other.
double trelm_log(double x);

// out[k] = trelm_log(x[k]) for k < n, the same bits, on as many lanes as the
// chosen instruction set has (2, 4 or 8; see kernel_set.h). out may be x.
void trelm_log_many(const double* x, double* out, std::size_t n);
