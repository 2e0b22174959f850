// Tests of the additive-feedback generator: seeding, the buffer types that
// initstate selects by size, switching buffers with setstate, and the two
// refusals. The oracle is a separate model of the generator that keeps
// array indices modulo the degree instead of pointers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "my_rand.h"

namespace {

constexpr std::uint32_t kMultiplier = 1103515245u;
constexpr std::uint32_t kIncrement = 12345u;
constexpr std::uint32_t kSentinel = 0xdeadbeefu;

// The generator as the algorithm describes it, for one buffer type.
class reference_generator {
 public:
  reference_generator(int type, std::uint32_t seed) {
    static constexpr int degrees[] = {0, 7, 15, 31, 63};
    static constexpr int seps[] = {0, 3, 1, 3, 1};
    type_ = type;
    degree_ = degrees[type];
    sep_ = seps[type];
    if (degree_ == 0) {
      words_ = {seed};
      return;
    }
    words_.assign(static_cast<std::size_t>(degree_), 0);
    words_[0] = seed;
    for (int i = 1; i < degree_; ++i) words_[i] = kMultiplier * words_[i - 1] + kIncrement;
    front_ = sep_;
    rear_ = 0;
    for (int i = 0; i < 10 * degree_; ++i) next();
  }

  std::int32_t next() {
    if (degree_ == 0) {
      words_[0] = (kMultiplier * words_[0] + kIncrement) & 0x7fffffffu;
      return static_cast<std::int32_t>(words_[0]);
    }
    words_[front_] += words_[rear_];
    const std::uint32_t result = words_[front_] >> 1;
    front_ = (front_ + 1) % degree_;
    rear_ = (rear_ + 1) % degree_;
    return static_cast<std::int32_t>(result);
  }

  std::vector<std::int32_t> draw(int n) {
    std::vector<std::int32_t> values;
    for (int i = 0; i < n; ++i) values.push_back(next());
    return values;
  }

  // The status word a buffer in this position records.
  std::uint32_t status() const {
    return type_ == 0 ? 0u : static_cast<std::uint32_t>(5 * rear_ + type_);
  }

  const std::vector<std::uint32_t>& words() const { return words_; }

 private:
  int type_ = 0;
  int degree_ = 0;
  int sep_ = 0;
  int front_ = 0;
  int rear_ = 0;
  std::vector<std::uint32_t> words_;
};

std::vector<std::int32_t> draw(int n) {
  std::vector<std::int32_t> values;
  for (int i = 0; i < n; ++i) values.push_back(my_rand::my_random());
  return values;
}

// A caller-owned buffer of `bytes` bytes, word aligned, filled with a
// sentinel so that writes outside the state array show. The storage lives
// until the program ends: if switching back fails, the generator is left on
// the buffer and must not draw from freed memory.
class buffer {
 public:
  explicit buffer(int bytes) {
    static std::deque<std::vector<std::uint32_t>> storage;
    words_ =
        &storage.emplace_back(static_cast<std::size_t>(bytes > 4 ? (bytes + 3) / 4 : 1), kSentinel);
  }
  char* data() { return reinterpret_cast<char*>(words_->data()); }
  std::uint32_t status() const { return (*words_)[0]; }
  std::uint32_t word(int i) const { return (*words_)[static_cast<std::size_t>(i) + 1]; }
  int word_count() const { return static_cast<int>(words_->size()) - 1; }
  void set_status(std::uint32_t value) { (*words_)[0] = value; }
  void set_word(int i, std::uint32_t value) { (*words_)[static_cast<std::size_t>(i) + 1] = value; }

 private:
  std::vector<std::uint32_t>* words_;
};

std::uint32_t status_at(const char* status_word) {
  return *reinterpret_cast<const std::uint32_t*>(status_word);
}

std::uint32_t word_after(const char* status_word, int i) {
  return reinterpret_cast<const std::uint32_t*>(status_word)[i + 1];
}

// Switches back to the buffer in use before a test switched away, so that
// later tests draw from the default buffer again.
class restore_buffer {
 public:
  explicit restore_buffer(char* previous) : previous_(previous) {}
  restore_buffer(const restore_buffer&) = delete;
  restore_buffer& operator=(const restore_buffer&) = delete;
  ~restore_buffer() {
    if (previous_ != nullptr) my_rand::setstate(previous_);
  }

 private:
  char* previous_;
};

// The status word of the buffer in use, found by switching to a scratch
// buffer and straight back; the current sequence goes on undisturbed.
char* current_status_word() {
  static buffer scratch(128);
  char* current = my_rand::initstate(1, scratch.data(), 128);
  my_rand::setstate(current);
  return current;
}

// The plainest switch back. <cstdlib>, which gtest includes, declares a
// my_rand::setstate(char*) of its own; a call that reaches that one leaves this
// generator where it was and returns some other pointer.
TEST(RandomTest, SetstateSwitchesBackToTheBufferBefore) {
  my_rand::my_srandom(8);
  reference_generator expected(3, 8);
  EXPECT_EQ(draw(10), expected.draw(10));
  buffer words(128);
  char* previous = my_rand::initstate(1, words.data(), 128);
  restore_buffer restore(previous);
  EXPECT_EQ(my_rand::setstate(previous), words.data())
      << "setstate did not leave the buffer in use";
  EXPECT_EQ(draw(10), expected.draw(10));
}

TEST(RandomTest, SeedingWithOneGivesTheDefaultTable) {
  const reference_generator seeded(3, 1);
  ASSERT_EQ(seeded.words().size(), 31u);
  EXPECT_EQ(seeded.words()[0], 2586939449u);
  EXPECT_EQ(seeded.words()[1], 853131300u);
  EXPECT_EQ(seeded.words()[2], 2607165826u);
  EXPECT_EQ(seeded.words()[30], 670779321u);

  my_rand::my_srandom(1);
  char* table = current_status_word();
  EXPECT_EQ(status_at(table), 3u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(word_after(table, i), seeded.words()[i]) << "word " << i;
  reference_generator expected(3, 1);
  EXPECT_EQ(draw(400), expected.draw(400));
}

// The default table can only be seen in a process that has not drawn yet,
// so the check runs in a freshly started copy of this program.
TEST(RandomTest, NeverSeededGeneratorEqualsSeedOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check_fresh_generator = [] {
    reference_generator expected(3, 1);
    char* table = current_status_word();
    bool same = status_at(table) == 3u;
    for (int i = 0; i < 31; ++i) same = same && word_after(table, i) == expected.words()[i];
    if (!same) std::fputs("default buffer differs from the seed-1 state\n", stderr);
    for (int i = 0; i < 500; ++i) {
      const std::int32_t value = my_rand::my_random();
      const std::int32_t wanted = expected.next();
      if (value != wanted) {
        std::fprintf(stderr, "draw %d: %d, expected %d\n", i, value, wanted);
        same = false;
        break;
      }
    }
    std::exit(same ? 0 : 1);
  };
  EXPECT_EXIT(check_fresh_generator(), testing::ExitedWithCode(0), "^$");
}

TEST(RandomTest, SeedingAgainRestartsTheSequence) {
  const std::uint32_t seeds[] = {0u, 1u, 2u, 9373u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  for (const std::uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    my_rand::my_srandom(seed);
    const std::vector<std::int32_t> first = draw(200);
    my_rand::my_srandom(seed + 17);
    draw(37);
    my_rand::my_srandom(seed);
    EXPECT_EQ(draw(200), first);
    reference_generator expected(3, seed);
    EXPECT_EQ(first, expected.draw(200));
  }
}

TEST(RandomTest, MinusOneSeedsLikeAllOnes) {
  // Through initstate, whose seed is signed, on a type-3 and a type-0 buffer.
  buffer wide(128);
  char* previous = my_rand::initstate(-1, wide.data(), 128);
  restore_buffer restore(previous);
  reference_generator expected(3, 4294967295u);
  EXPECT_EQ(draw(300), expected.draw(300));

  buffer narrow(16);
  my_rand::initstate(-1, narrow.data(), 16);
  const std::uint32_t first = (kMultiplier * 4294967295u + kIncrement) & 0x7fffffffu;
  EXPECT_EQ(my_rand::my_random(), static_cast<std::int32_t>(first));
  my_rand::setstate(previous);

  // The default buffer, seeded with the signed value taken modulo 2^32.
  const std::int32_t signed_seed = -1;
  my_rand::my_srandom(static_cast<std::uint32_t>(signed_seed));
  reference_generator unsigned_seed(3, 4294967295u);
  EXPECT_EQ(draw(300), unsigned_seed.draw(300));
}

TEST(RandomTest, TypeZeroIsALinearCongruence) {
  const std::int32_t seeds[] = {0, 1, 12345, 9373, INT_MAX, INT_MIN, -1};
  for (const std::int32_t seed : seeds) {
    SCOPED_TRACE(seed);
    buffer words(16);
    restore_buffer restore(my_rand::initstate(seed, words.data(), 16));
    EXPECT_EQ(words.status(), 0u);
    std::uint32_t x = static_cast<std::uint32_t>(seed);
    for (int i = 0; i < 100; ++i) {
      x = (kMultiplier * x + kIncrement) & 0x7fffffffu;
      ASSERT_EQ(my_rand::my_random(), static_cast<std::int32_t>(x)) << "draw " << i;
      ASSERT_EQ(words.word(0), x);
    }
    // Only the single state word is used.
    for (int i = 1; i < words.word_count(); ++i) EXPECT_EQ(words.word(i), kSentinel);
  }
}

TEST(RandomTest, BufferSizeSelectsTheType) {
  struct size_case {
    int bytes;
    int type;
  };
  const size_case cases[] = {{8, 0},   {16, 0},  {31, 0},  {32, 1},  {63, 1},  {64, 2},
                             {127, 2}, {128, 3}, {255, 3}, {256, 4}, {1024, 4}};
  constexpr int degrees[] = {0, 7, 15, 31, 63};
  constexpr int seps[] = {0, 3, 1, 3, 1};
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    my_rand::my_srandom(5);
    char* default_status = current_status_word();
    buffer words(c.bytes);
    char* previous = my_rand::initstate(4242, words.data(), c.bytes);
    restore_buffer restore(previous);
    EXPECT_EQ(previous, default_status);
    EXPECT_EQ(words.status(), static_cast<std::uint32_t>(c.type));

    reference_generator expected(c.type, 4242);
    const int degree = degrees[c.type];
    for (int i = 0; i < (degree == 0 ? 1 : degree); ++i) {
      EXPECT_EQ(words.word(i), expected.words()[i]) << "state word " << i;
    }
    // The first value is the new front word (state word `sep`) shifted
    // right by one; for type 0 it is the masked word itself.
    const std::int32_t first = my_rand::my_random();
    EXPECT_EQ(first, expected.next());
    const std::uint32_t front = words.word(seps[c.type]);
    EXPECT_EQ(static_cast<std::uint32_t>(first), degree == 0 ? front : front >> 1);
    EXPECT_EQ(draw(700), expected.draw(700));
    for (int i = (degree == 0 ? 1 : degree); i < words.word_count(); ++i) {
      EXPECT_EQ(words.word(i), kSentinel) << "word " << i << " beyond the state array";
    }
  }
}

TEST(RandomTest, Type3BufferMatchesTheDefaultBuffer) {
  my_rand::my_srandom(777);
  const std::vector<std::int32_t> from_default = draw(500);
  buffer words(128);
  restore_buffer restore(my_rand::initstate(777, words.data(), 128));
  EXPECT_EQ(draw(500), from_default);
}

TEST(RandomTest, TooSmallBufferIsRefused) {
  const int sizes[] = {7, 4, 1, 0, -3};
  for (const int size : sizes) {
    SCOPED_TRACE(size);
    my_rand::my_srandom(77);
    reference_generator expected(3, 77);
    EXPECT_EQ(draw(5), expected.draw(5));
    buffer words(8);
    testing::internal::CaptureStderr();
    char* result = my_rand::initstate(1, words.data(), size);
    const std::string err = testing::internal::GetCapturedStderr();
    restore_buffer restore(result);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(err, "random: not enough state (" + std::to_string(size) + " bytes); ignored.\n");
    EXPECT_EQ(words.status(), kSentinel);
    EXPECT_EQ(words.word(0), kSentinel);
    EXPECT_EQ(draw(100), expected.draw(100));
  }
}

TEST(RandomTest, SetstateResumesEachBufferWhereItStopped) {
  struct switch_case {
    int bytes;
    int type;
    int draws;  // drawn from the new buffer before switching back
  };
  const switch_case cases[] = {{16, 0, 5},   {32, 1, 13},   {64, 2, 29},   {128, 3, 31},
                               {128, 3, 61}, {256, 4, 100}, {256, 4, 125}, {256, 4, 63}};
  for (const switch_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.draws << " draws");
    my_rand::my_srandom(2024);
    reference_generator old_sequence(3, 2024);
    EXPECT_EQ(draw(45), old_sequence.draw(45));

    buffer words(c.bytes);
    char* previous = my_rand::initstate(99, words.data(), c.bytes);
    restore_buffer restore(previous);
    // Switching away recorded the default buffer's rear index.
    EXPECT_EQ(status_at(previous), old_sequence.status());
    reference_generator new_sequence(c.type, 99);
    EXPECT_EQ(draw(c.draws), new_sequence.draw(c.draws));

    EXPECT_EQ(my_rand::setstate(previous), words.data());
    EXPECT_EQ(words.status(), new_sequence.status());
    EXPECT_EQ(draw(50), old_sequence.draw(50));

    EXPECT_EQ(my_rand::setstate(words.data()), previous);
    EXPECT_EQ(status_at(previous), old_sequence.status());
    EXPECT_EQ(draw(80), new_sequence.draw(80));

    EXPECT_EQ(my_rand::setstate(previous), words.data());
    EXPECT_EQ(draw(50), old_sequence.draw(50));
  }
}

TEST(RandomTest, CorruptedStatusWordIsRefused) {
  struct bad_status {
    std::int32_t word;
    const char* why;
  };
  const bad_status cases[] = {
      {-1, "type -1"},
      {-2, "type -2"},
      {-4, "type -4"},
      {-6, "type -1, rear -1"},
      {INT_MIN, "type -3"},
      {5 * 7 + 1, "type 1, rear 7 of 7"},
      {5 * 15 + 2, "type 2, rear 15 of 15"},
      {5 * 31 + 3, "type 3, rear 31 of 31"},
      {5 * 63 + 4, "type 4, rear 63 of 63"},
      {5 * 100000 + 3, "type 3, rear far outside"},
  };
  // Once on the default buffer, once on a type-4 buffer in mid-sequence.
  for (const int current_bytes : {0, 256}) {
    for (const bad_status& c : cases) {
      SCOPED_TRACE(testing::Message() << c.why << ", current buffer " << current_bytes);
      buffer current(current_bytes == 0 ? 8 : current_bytes);
      char* original = nullptr;
      if (current_bytes == 0) {
        my_rand::my_srandom(31337);
      } else {
        original = my_rand::initstate(31337, current.data(), current_bytes);
      }
      restore_buffer restore(original);
      reference_generator expected(current_bytes == 0 ? 3 : 4, 31337);
      EXPECT_EQ(draw(10), expected.draw(10));
      char* in_use = current_status_word();

      buffer bad(256);
      bad.set_status(static_cast<std::uint32_t>(c.word));
      for (int i = 0; i < bad.word_count(); ++i) bad.set_word(i, static_cast<std::uint32_t>(i));
      testing::internal::CaptureStderr();
      char* result = my_rand::setstate(bad.data());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, "random: state info corrupted; not changed.\n");
      EXPECT_EQ(result, in_use);
      EXPECT_EQ(status_at(in_use), expected.status());
      EXPECT_EQ(draw(100), expected.draw(100));
    }
  }
}

// Each value lies in 0 .. 2^31 - 1 and is the word just written in the
// caller's buffer: the masked word itself for type 0, the new front word
// shifted right by one for the others. The front starts at the separation
// after seeding, since the discarded draws go round the state a whole number
// of times.
TEST(RandomTest, ValuesCoverTheWholeNonNegativeRange) {
  struct type_case {
    int bytes;
    int degree;
    int separation;
  };
  for (const type_case& c :
       {type_case{16, 0, 0}, {32, 7, 3}, {64, 15, 1}, {128, 31, 3}, {256, 63, 1}}) {
    SCOPED_TRACE(c.bytes);
    buffer words(c.bytes);
    restore_buffer restore(my_rand::initstate(123, words.data(), c.bytes));
    int front = c.separation;
    std::int32_t lowest = INT_MAX;
    std::int32_t highest = 0;
    for (int i = 0; i < 20000; ++i) {
      const std::int32_t value = my_rand::my_random();
      const std::uint32_t word = words.word(front);
      ASSERT_EQ(static_cast<std::uint32_t>(value), c.degree == 0 ? word : word >> 1)
          << "draw " << i;
      ASSERT_GE(value, 0) << "draw " << i;
      if (c.degree > 0) front = (front + 1) % c.degree;
      if (value < lowest) lowest = value;
      if (value > highest) highest = value;
    }
    // All 31 bits are in use: values come close to both ends.
    EXPECT_LT(lowest, 1 << 20);
    EXPECT_GT(highest, 2147483647 - (1 << 20));
  }
}

}  // namespace
