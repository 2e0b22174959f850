// The quantiser against a literal k-means written plainly here, for every
// thread count and both kernels; empty centres; the files it reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codebook_file.h"
#include "frames_file.h"
#include "kmeans.h"
#include "my_rand.h"
#include "nearest_centre.h"

namespace {

// Frame f belongs to source f % sources, so the sources take turns along the data. Their centres
// are drawn six times as wide as the noise around them. The same seed gives the same frames on
// every call, laid out row by row: value d of frame f is at f * dim + d.
std::vector<double> gaussian_frames(std::size_t n, int dim, int sources, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> centre(static_cast<std::size_t>(sources * dim));
  for (double& v : centre) v = 6 * noise(rng);
  std::vector<double> frames(n * static_cast<std::size_t>(dim));
  for (std::size_t f = 0; f < n; ++f) {
    const std::size_t s = f % static_cast<std::size_t>(sources);
    for (int d = 0; d < dim; ++d) {
      frames[f * dim + d] = centre[s * dim + d] + noise(rng);
    }
  }
  return frames;
}

// my_random gives 0 .. 2^31 - 1, so the quotient is at least 0 and below 1, and draw() * n cut to
// an integer is a valid frame index.
double draw() {
  return my_rand::my_random() / 2147483648.0;
}

// Squared distance, added up in dimension order. The tests compare results bit for bit, so a
// different order of additions could make them fail.
double distance(const double* x, const double* c, int dim) {
  double sum = 0;
  for (int d = 0; d < dim; ++d) sum += (x[d] - c[d]) * (x[d] - c[d]);
  return sum;
}

// The literal recipe on one thread: k-means++, then Lloyd; every sum over
// the frames is taken chunk by chunk, each chunk in frame order, as the
// quantiser documents.
struct literal_result {
  std::vector<double> centres;
  // Counts the passes over the frames, including the one that meets the stopping rule.
  int iterations = 0;
};

// The generator is seeded here and then gives one number for the first centre and one for each
// further centre. An extra or missing draw would change every later choice.
literal_result literal_kmeans(const std::vector<double>& x, int dim, const kmeans_settings& s) {
  const std::size_t n = x.size() / dim, k = s.size, chunk = kmeans_chunk_frames(n);
  // Rounded up: 10 frames in chunks of 4 make 3 chunks, the last with 2 frames.
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<double> c(k * dim), nearest(n);
  my_rand::my_srandom(s.seed);
  std::size_t pick = static_cast<std::size_t>(draw() * n);
  for (std::size_t j = 0; j < k; ++j) {
    for (int d = 0; d < dim; ++d) c[j * dim + d] = x[pick * dim + d];
    // The last centre needs no distances and no draw after it.
    if (j + 1 == k) break;
    std::vector<double> part(chunks, 0.0);
    for (std::size_t f = 0; f < n; ++f) {
      const double d2 = distance(&x[f * dim], &c[j * dim], dim);
      // The first centre must set the distance whatever it is: nearest starts at zero, and no
      // squared distance is below that.
      if (j == 0 || d2 < nearest[f]) nearest[f] = d2;
      part[f / chunk] += nearest[f];
    }
    double total = 0;
    for (const double p : part) total += p;
    // A frame is chosen with probability in proportion to its squared distance. With chunk sums 3,
    // 5, 2 and a draw of 0.5 the target is 5: chunk 0 is passed with running at 3, and chunk 1 is
    // searched because 3 + 5 exceeds 5.
    const double target = draw() * total;
    double running = 0;
    std::size_t b = 0;
    while (b + 1 < chunks && running + part[b] <= target) running += part[b++];
    // Stands when no frame carries the running sum past the target, through rounding or because
    // the total is 0: the last frame of the chunk is taken.
    pick = std::min(n, (b + 1) * chunk) - 1;
    for (std::size_t f = b * chunk; f < std::min(n, (b + 1) * chunk); ++f) {
      running += nearest[f];
      // Strict, so a frame at distance 0, already a centre, adds nothing and cannot be the one
      // that passes the target.
      if (target < running) {
        pick = f;
        break;
      }
    }
  }
  literal_result result;
  double before = 0;
  for (int it = 1; it <= s.max_iterations; ++it) {
    // Each chunk has its own block of sums: dimension d of centre j in chunk b is at (b * k + j) *
    // dim + d.
    std::vector<double> sums(chunks * k * dim, 0.0), counts(chunks * k, 0.0), cost(chunks, 0.0);
    for (std::size_t f = 0; f < n; ++f) {
      std::size_t best = 0;
      double best_d = distance(&x[f * dim], &c[0], dim);
      for (std::size_t j = 1; j < k; ++j) {
        const double d2 = distance(&x[f * dim], &c[j * dim], dim);
        // Strict, so a tie stays with the lower centre.
        if (d2 < best_d) best_d = d2, best = j;
      }
      const std::size_t b = f / chunk;
      for (int d = 0; d < dim; ++d) sums[(b * k + best) * dim + d] += x[f * dim + d];
      counts[b * k + best] += 1;
      cost[b] += best_d;
    }
    // The chunks are folded into chunk 0 in ascending order. Floating-point addition depends on
    // its order, so this fixes the last bits whatever the thread count of the quantiser under
    // test.
    for (std::size_t b = 1; b < chunks; ++b) {
      for (std::size_t e = 0; e < k * dim; ++e) sums[e] += sums[b * k * dim + e];
      for (std::size_t j = 0; j < k; ++j) counts[j] += counts[b * k + j];
      cost[0] += cost[b];
    }
    for (std::size_t j = 0; j < k; ++j) {
      // This recipe has no rule for a centre without frames, and the division below needs a count
      // above 0.
      EXPECT_GT(counts[j], 0) << "the fixture has no empty centre";
      for (int d = 0; d < dim; ++d) c[j * dim + d] = sums[j * dim + d] / counts[j];
    }
    ++result.iterations;
    const double distortion = cost[0] / n;
    // The first pass has nothing to compare with. Later, with tolerance 0.01, a fall from 100.5 to
    // 100 stops the loop, as 0.5 is at most 1. The centres have already moved by then, so the
    // result includes this pass's update.
    if (it > 1 && before - distortion <= s.tolerance * distortion) break;
    before = distortion;
  }
  result.centres = c;
  return result;
}

// Copies the centres out, so the vector stays valid after the result is released.
std::vector<double> centres_of(const kmeans_result& r) {
  return {r.centres, r.centres + static_cast<std::size_t>(r.size) * r.dimension};
}

TEST(Quantiser, MatchesTheLiteralKMeansOnAllThreads) {
  const int dim = 5;
  const std::vector<double> x = gaussian_frames(9000, dim, 6, 1);  // several chunks
  kmeans_settings s;
  s.size = 20;
  s.seed = 11;
  s.max_iterations = 30;
  const literal_result literal = literal_kmeans(x, dim, s);
  for (const int threads : {1, 2, 7, 15}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    s.threads = threads;
    kmeans_result r = train_codebook({x.data(), x.size() / dim, dim}, s);
    EXPECT_EQ(r.iterations, literal.iterations);
    // Compares bytes, 8 to a double, so even a difference in the last bit fails.
    EXPECT_EQ(std::memcmp(r.centres, literal.centres.data(), literal.centres.size() * 8), 0);
    release_kmeans_result(r);
  }
}

TEST(Quantiser, KernelsGiveTheLiteralNearestCentre) {
  const int dim = 13, k = 37;  // two blocks and a part
  const std::vector<double> x = gaussian_frames(500, dim, 5, 2);
  const std::vector<double> c = gaussian_frames(k, dim, 3, 3);
  centre_table table = make_centre_table(c.data(), k, dim);
  for (const nearest_isa isa : {nearest_isa::portable, nearest_isa::avx2, nearest_isa::avx512}) {
    // A kernel that this machine cannot run is skipped, not counted as a failure.
    if (!nearest_isa_available(isa)) continue;
    std::vector<std::int32_t> nearest(500);
    std::vector<double> dist(500);
    nearest_centres(table, x.data(), 500, nearest.data(), dist.data(), isa);
    for (std::size_t f = 0; f < 500; ++f) {
      std::int32_t best = 0;
      double best_d = distance(&x[f * dim], &c[0], dim);
      for (int j = 1; j < k; ++j) {
        const double d2 = distance(&x[f * dim], &c[j * dim], dim);
        if (d2 < best_d) best_d = d2, best = j;
      }
      ASSERT_EQ(nearest[f], best);
      ASSERT_EQ(std::memcmp(&dist[f], &best_d, 8), 0);
    }
  }
  release_centre_table(table);
}

TEST(Quantiser, EmptyCentresTakeTheFarthestFrames) {
  // Three distinct points, repeated: k-means++ must choose duplicates for
  // the fourth and fifth centres, which no frame chooses (a tie goes to the
  // lower centre) and which then move to the farthest frames.
  std::vector<double> x;
  // Ten copies of each point make 30 frames of one dimension.
  for (int r = 0; r < 10; ++r) {
    for (const double v : {0.0, 10.0, 30.0}) x.push_back(v);
  }
  kmeans_settings s;
  s.size = 5;
  s.max_iterations = 3;
  for (const int threads : {1, 4}) {
    s.threads = threads;
    kmeans_result r = train_codebook({x.data(), x.size(), 1}, s);
    EXPECT_GT(r.empty_clusters, 0);
    // Exactly zero is a fair demand: every point has a centre on it, and means of equal small
    // integers are exact, as 300 / 10 = 30.
    EXPECT_EQ(r.distortion, 0.0);
    std::vector<double> c = centres_of(r);
    for (const double v : c) EXPECT_TRUE(v == 0 || v == 10 || v == 30) << v;
    release_kmeans_result(r);
  }
}

TEST(Quantiser, SplittingReachesEverySizeOnAllThreads) {
  const int dim = 3;
  const std::vector<double> x = gaussian_frames(5000, dim, 4, 4);
  kmeans_settings s;
  s.split = true;
  // 5 is not a power of two, so doubling the number of centres at each step would not be enough to
  // reach it.
  for (const int size : {1, 2, 5, 8}) {
    s.size = size;
    s.threads = 1;
    kmeans_result one = train_codebook({x.data(), 5000, dim}, s);
    s.threads = 6;
    kmeans_result six = train_codebook({x.data(), 5000, dim}, s);
    EXPECT_EQ(one.size, size);
    EXPECT_EQ(centres_of(one), centres_of(six));
    release_kmeans_result(one);
    release_kmeans_result(six);
  }
}

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is closed and
// complete before the path is returned.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(QuantiserFiles, CodebookRoundTripsEveryDouble) {
  // Values that a short decimal form would lose: 1/3, the smallest subnormal 5e-324 and negative
  // zero, whose sign only the byte comparison below can see.
  const std::vector<double> c = {0.1, -1e-300, 1.0 / 3, 6.02e23, 5e-324, -0.0};
  const codebook book{3, 2, const_cast<double*>(c.data())};
  const std::string path = testing::TempDir() + "round.cb";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(write_codebook(out, book));
  // Closing flushes the buffered text; the file must be complete before it is read back.
  std::fclose(out);
  codebook back = read_codebook(path.c_str());
  ASSERT_EQ(back.size, 3);
  EXPECT_EQ(std::memcmp(back.centres, c.data(), c.size() * 8), 0);
  release_codebook(back);
}

TEST(QuantiserFiles, BadFilesAreRefusedWithTheirLine) {
  struct bad_case {
    bool codebook;
    std::string text;
    std::string message;
  };
  for (const bad_case& b : std::vector<bad_case>{
           {true, "", "line 0: no header"},
           {true, "Codebook: 2 Dims: 1\n1\n2\n", "line 1: not a header"},
           {true, "Codebook: 0 Dimension: 1\n", "number of centres must be 1 to 32768"},
           {true, "Codebook: 2 Dimension: 2\n1 2\n3\n", "line 3: centre 2: value 2 is missing"},
           {true, "Codebook: 1 Dimension: 1\nnan\n", "value 1 is missing or not a finite"},
           {true, "Codebook: 1 Dimension: 1\n1 2\n", "more than 1 values"},
           {true, "Codebook: 1 Dimension: 1\n1\n2\n", "line 3: more lines than"},
           {true, "Codebook: 2 Dimension: 1\n1\n", "ends before centre 2"},
           {false, "Utterance: 1 Frames: 2\n1 2\n", "line 2: the file ends inside"},
           {false, "Utterance: 1 Frames: 1\n1 2\nUtterance: 2 Frames: 1\n1\n",
            "line 4: value 2 is missing"},
           {false, "Utterance: 70000 Frames: 0\n", "label 70000 is above 65535"},
           {false, "Utterance: 1 Frames: 2\n1 2\n1 1e999\n", "line 3: value 2 is missing or not"},
           {false, "Utterance: 1 Frames: 1\n1 x\n", "a frame must be real numbers"},
           {false, "1 2 3\n", "line 1: not a header"},
       }) {
    SCOPED_TRACE(b.text);
    const std::string path = write_file("bad.txt", b.text);
    const std::string kind = b.codebook ? "codebook" : "frames";
    // The readers end the process on a bad file, so each call runs in a child process, which must
    // exit with 1 and print a message matching the pattern.
    EXPECT_EXIT(
        {
          if (b.codebook) {
            read_codebook(path.c_str());
          } else {
            read_frames_file(path.c_str());
          }
        },
        testing::ExitedWithCode(1), kind + " file " + path + ": .*" + b.message);
  }
}

TEST(QuantiserFiles, FramesFileReadsUtterancesInOrder) {
  // Mixes what the reader must accept: CRLF line ends, leading blanks, a tab, a blank line, a
  // negative label, an utterance without frames and a hexadecimal number, 0x1p-2 = 0.25.
  const std::string path =
      write_file("frames.txt",
                 "Utterance: 3 Frames: 2\r\n1 2\r\n 3\t4 \n\nUtterance: -1 Frames: 0\n"
                 "Utterance: 1 Frames: 1\n0x1p-2 -5e-1\n");
  frames_file file = read_frames_file(path.c_str());
  ASSERT_EQ(file.utterance_count, 3);
  EXPECT_EQ(file.dimension, 2);
  EXPECT_EQ(std::vector<int>(file.labels, file.labels + 3), (std::vector<int>{3, -1, 1}));
  // One entry more than there are utterances: utterance i has the frames first[i] up to, but not
  // including, first[i + 1]. The equal entries 2, 2 are the empty second utterance.
  EXPECT_EQ(std::vector<std::size_t>(file.first, file.first + 4),
            (std::vector<std::size_t>{0, 2, 2, 3}));
  EXPECT_EQ(std::vector<double>(file.values, file.values + 6),
            (std::vector<double>{1, 2, 3, 4, 0.25, -0.5}));
  release_frames_file(file);
}

}  // namespace
