// The reading of numeric option values, shared by the programs' option
// parsers so that every program reads a number as trelm does.
#pragma once

// atoi's reading (leading white space, optional sign, digits, no digits
// giving 0), saturated to the int range instead of overflowing.
int option_int(const char* text);

// Rounds to single precision as a conversion does, with values beyond the
// float range going to infinity instead of being undefined.
float to_single(double value);

// Whether atoi's reading of `text` lies outside the int range (option_int
// then saturates it).
bool option_int_out_of_range(const char* text);

// Whether atof's reading of `text` is below zero: true also for a value so
// small that single precision rounds it to -0.
bool option_negative(const char* text);
