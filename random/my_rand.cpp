/*
 * Keeps one generator in file-wide variables: a state array, its end, and a front and a rear
 * pointer into it. my_random adds the rear word to the front word and steps both; my_srandom fills
 * the array and runs it in; initstate and setstate point the variables at another buffer. The word
 * before the state array records type and rear position when a buffer is left, so that setstate
 * can resume it there.
 */
#include "my_rand.h"

#include <array>
#include <cstdio>

namespace {

constexpr int kTypes = 5;
// Type t has degrees[t] state words, with the front seps[t] places ahead of the rear. Type 0 has
// no such pair and runs the congruential recurrence on a single word.
constexpr std::int32_t degrees[kTypes] = {0, 7, 15, 31, 63};
constexpr std::int32_t seps[kTypes] = {0, 3, 1, 3, 1};

constexpr std::uint32_t lcg_step(std::uint32_t word) {
  return 1103515245u * word + 12345u;
}

// The default buffer: the status word (type 3, rear index 0) followed by the
// 31 state words that seeding with 1 produces, so that a generator that was
// never seeded behaves as one seeded with 1.
constexpr std::array<std::uint32_t, 32> default_table() {
  std::array<std::uint32_t, 32> table{};
  table[0] = 3;
  std::uint32_t* words = table.data() + 1;
  words[0] = 1;
  for (int i = 1; i < 31; ++i) words[i] = lcg_step(words[i - 1]);
  int front = 3, rear = 0;
  for (int draw = 0; draw < 310; ++draw) {
    words[front] += words[rear];
    front = (front + 1) % 31;
    rear = (rear + 1) % 31;
  }
  return table;
}

std::array<std::uint32_t, 32> randtbl = default_table();

std::uint32_t* state = randtbl.data() + 1;
std::uint32_t* fptr = randtbl.data() + 4;
std::uint32_t* rptr = randtbl.data() + 1;
std::uint32_t* end_ptr = randtbl.data() + 32;
std::int32_t rand_type = 3;
std::int32_t rand_deg = 31;
std::int32_t rand_sep = 3;

// Type 3 with rear index 4 gives 5 * 4 + 3 = 23, which setstate splits again into 23 % 5 and 23 /
// 5. The front is not stored, as it follows from the rear: (4 + 3) % 31 = 7.
std::uint32_t status_word() {
  if (rand_type == 0) return 0;
  return static_cast<std::uint32_t>(5 * (rptr - state) + rand_type);
}

void save_status() {
  state[-1] = status_word();
}

void select_type(std::int32_t type) {
  rand_type = type;
  rand_deg = degrees[type];
  rand_sep = seps[type];
}

}  // namespace

namespace my_rand {

void my_srandom(std::uint32_t x) {
  state[0] = x;
  if (rand_type == 0) return;
  for (std::int32_t i = 1; i < rand_deg; ++i) state[i] = lcg_step(state[i - 1]);
  fptr = &state[rand_sep];
  rptr = &state[0];
  // Discards ten full rounds; as a multiple of rand_deg they bring both pointers back to where
  // they started.
  for (std::int32_t i = 0; i < 10 * rand_deg; ++i) my_random();
}

std::int32_t my_random() {
  if (rand_type == 0) {
    state[0] = lcg_step(state[0]) & 0x7fffffffu;
    return static_cast<std::int32_t>(state[0]);
  }
  *fptr += *rptr;
  // Dropping the lowest bit keeps the result non-negative as a signed 32-bit value.
  const std::uint32_t result = *fptr >> 1;
  // The pointers stay rand_sep places apart around the array, so they cannot reach the end
  // together; when the front wraps, the rear needs no test.
  if (++fptr >= end_ptr) {
    fptr = state;
    ++rptr;
  } else if (++rptr >= end_ptr) {
    rptr = state;
  }
  return static_cast<std::int32_t>(result);
}

char* initstate(std::int32_t seed, char* buffer, int size) {
  save_status();
  char* previous = reinterpret_cast<char*>(state - 1);
  if (size < 8) {
    std::fprintf(stderr, "random: not enough state (%d bytes); ignored.\n", size);
    return nullptr;
  }
  // Each limit is the room the next type needs: 32 bytes are 8 words, the status word and the 7
  // state words of type 1.
  if (size < 32) {
    select_type(0);
  } else if (size < 64) {
    select_type(1);
  } else if (size < 128) {
    select_type(2);
  } else if (size < 256) {
    select_type(3);
  } else {
    select_type(4);
  }
  // The type, state and end_ptr must be in place before my_srandom, which fills and draws from the
  // array through them.
  state = reinterpret_cast<std::uint32_t*>(buffer) + 1;
  end_ptr = state + rand_deg;
  my_srandom(static_cast<std::uint32_t>(seed));
  save_status();
  return previous;
}

char* setstate(char* buffer) {
  std::uint32_t* words = reinterpret_cast<std::uint32_t*>(buffer);
  const std::int32_t status = static_cast<std::int32_t>(words[0]);
  const std::int32_t type = status % 5;
  const std::int32_t rear = status / 5;
  // Must come before state moves, because it writes into the buffer being left.
  save_status();
  char* previous = reinterpret_cast<char*>(state - 1);
  // A rear index outside the state array would move the generator's
  // positions out of the buffer; it is refused like a bad type.
  const bool valid = type >= 0 && type < kTypes && (type == 0 || rear < degrees[type]);
  if (!valid) {
    std::fputs("random: state info corrupted; not changed.\n", stderr);
    return previous;
  }
  select_type(type);
  state = words + 1;
  if (type != 0) {
    rptr = &state[rear];
    fptr = &state[(rear + rand_sep) % rand_deg];
  }
  end_ptr = state + rand_deg;
  return previous;
}

}  // namespace my_rand
