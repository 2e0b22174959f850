// Training a codebook by k-means: a k-means++ start drawn with the
// project's generator (or LBG splitting), then Lloyd iterations to a
// stopping rule. Threaded, with the same bits for every thread count: the
// frames are cut into chunks by their number alone, each chunk's sums are
// added in frame order, and the chunks' sums in chunk order.
#pragma once

#include <cstddef>
#include <cstdint>

// The frames to train on or quantise: `count` rows of `dimension` doubles.
struct frame_rows {
  const double* values = nullptr;
  std::size_t count = 0;
  int dimension = 0;
};

struct kmeans_settings {
  int size = 64;               // centres of the codebook
  std::uint32_t seed = 9373;   // of the k-means++ start
  int max_iterations = 100;    // Lloyd iterations at most (per size with LBG)
  double tolerance = 1e-4;     // stop when the distortion falls by no more than this share
  bool split = false;          // LBG: from one centre, splitting, instead of k-means++
  double split_offset = 0.01;  // LBG: a centre moves by this times each dimension's deviation
  int threads = 1;
};

struct kmeans_result {
  double* centres = nullptr;  // size x dimension, row-major (alloc_array; release_array)
  int size = 0;
  int dimension = 0;
  int iterations = 0;      // Lloyd iterations run, over every size with LBG
  double distortion = 0;   // mean squared distance of the frames to their centres, last assignment
  int empty_clusters = 0;  // centres moved because no frame chose them
};

// The frames of a chunk: a number that depends on the frame count alone.
std::size_t kmeans_chunk_frames(std::size_t frames);

// Trains a codebook on `frames` (count >= size >= 1, every value finite).
// Each Lloyd iteration assigns every frame to its nearest centre, then puts
// each centre at the mean of its frames. It stops after max_iterations, or
// when the distortion D of an assignment and D' of the one before satisfy
// D' - D <= tolerance * D. A centre that no frame chose takes, in centre
// order, the frame farthest from its nearest centre (the lower frame index
// on a tie) among those not taken in the same iteration. A failed
// allocation ends the program with its message.
kmeans_result train_codebook(const frame_rows& frames, const kmeans_settings& settings);
void release_kmeans_result(kmeans_result& result);

// The nearest centre of every frame (quantisation): symbols[f] in
// 0..size-1, on `threads` threads with the same result for every count.
void quantise_frames(const double* centres, int size, const frame_rows& frames, int threads,
                     std::int32_t* symbols);
