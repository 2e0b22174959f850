// The natural logarithm by exact integer arithmetic at any precision: the
// slow path of trelm_log and the source of its tables. A value is a fixed
// point number of 64-bit limbs; ln y comes from the series of
// 2 atanh((y - 1) / (y + 1)) and ln 2 from 2 atanh(1 / 3), each term
// truncated, with a bound on the error that the truncations can add up to.
#pragma once

// ln x for a finite x > 0, rounded to the nearest double (ties to even):
// Ziv's loop, at growing precision until the bounds of the error round to
// the same double. No allocation; safe on any thread.
double reference_log(double x);

// ln x (finite x > 0) split as hi + lo: hi the multiple of 2^grid_exponent
// nearest ln x, lo the double nearest ln x - hi (at 256 bits of fraction).
void reference_log_split(double x, int grid_exponent, double& hi, double& lo);
