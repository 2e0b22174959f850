// Additive-feedback pseudo-random generator: a lagged Fibonacci generator
// over 32-bit words, seeded by a linear congruential recurrence. Every
// initial model follows from the seed through this exact sequence.
//
// The generator is one module-wide instance. Its default buffer is type 3
// (x^31 + x^3 + 1); initstate switches to a caller's buffer, whose size
// selects the type, and setstate switches back.
#pragma once

#include <cstdint>

// The functions live in a namespace of their own: the C library declares
// functions named initstate and setstate too.
namespace my_rand {

// Seeds the current buffer with x (a signed seed is taken modulo 2^32).
void my_srandom(std::uint32_t x);

// The next value, in 0 .. 2147483647.
std::int32_t my_random();

// Switches to `buffer` (aligned for 32-bit words, `size` bytes, owned by the
// caller) and seeds it. Returns the previous buffer's status word, or a null
// pointer when fewer than 8 bytes are offered.
char* initstate(std::int32_t seed, char* buffer, int size);

// Switches to a buffer prepared by initstate; returns the previous buffer's
// status word.
char* setstate(char* buffer);

}  // namespace my_rand
