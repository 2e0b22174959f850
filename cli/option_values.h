// The reading of option values, shared by the programs' option parsers so
// that every program reads a value as the others do. trelm's first short
// options (-s, -n, -i, -S, -e) keep atoi's and atof's lenient reading; every
// option added since is read strictly: the whole value, or a refusal.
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

// The whole of `text` as one decimal int (an optional sign and digits, no
// white space) within the int range into `value`; false for anything else.
bool parse_whole_int(const char* text, int& value);

// The whole of `text` as one finite number that strtod reads (no white
// space, not beyond the double range, no infinity or NaN) into `value`;
// false for anything else.
bool parse_finite_number(const char* text, double& value);

// Writes the refusal of an option's value, `<what> for -<o>: "<value>"`
// or `<what> for --<option>: "<value>"` and a line end, to the error
// stream; `option` is the option's name without its dashes (one letter for
// a short option). The usage text follows it.
void write_value_refusal(const char* what, const char* option, const char* value);
