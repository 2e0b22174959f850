#include "kmeans.h"

#include <cmath>
#include <functional>

#include "allocation.h"
#include "fatal.h"
#include "my_rand.h"
#include "nearest_centre.h"
#include "work_pool.h"

namespace {

constexpr const char* kName = "codebook training";
constexpr std::size_t kSmallestChunk = 8192;
constexpr std::size_t kMostChunks = 1024;

// One draw in [0, 1): a generator value over 2^31.
double unit_draw() {
  return static_cast<double>(my_rand::my_random()) / 2147483648.0;
}

std::size_t entries(std::size_t a, std::size_t b) {
  std::size_t n = 0;
  if (!checked_product(a, b, n)) fatal_no_memory(kName);
  return n;
}

// The chunks of the frames and the threads that share them.
class chunked_frames {
 public:
  chunked_frames(const frame_rows& frames, int threads)
      : frames_(frames),
        chunk_(kmeans_chunk_frames(frames.count)),
        chunks_((frames.count + chunk_ - 1) / chunk_),
        threaded_(threads > 1),
        pool_(threads > 1 ? threads - 1 : 0) {}
  std::size_t chunks() const { return chunks_; }
  std::size_t first(std::size_t c) const { return c * chunk_; }
  std::size_t count(std::size_t c) const {
    return c + 1 < chunks_ ? chunk_ : frames_.count - c * chunk_;
  }
  const double* row(std::size_t f) const {
    return frames_.values + f * static_cast<std::size_t>(frames_.dimension);
  }
  // body(c) for every chunk, on the threads.
  void each_chunk(const std::function<void(std::size_t)>& body) { each(chunks_, body); }
  // body(i) for every i in [0, count), on the threads.
  void each(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (!threaded_) {
      for (std::size_t i = 0; i < count; ++i) body(i);
    } else {
      pool_.parallel_for(count, body);
    }
  }
  const frame_rows& frames() const { return frames_; }

 private:
  frame_rows frames_;
  std::size_t chunk_;
  std::size_t chunks_;
  bool threaded_;
  work_pool pool_;  // the calling thread takes part in its loops
};

// The work arrays of the iterations: each frame's nearest centre and
// distance, and each chunk's sums, counts and distortion per centre.
struct lloyd_work {
  std::int32_t* nearest = nullptr;
  double* distance = nullptr;
  double* sums = nullptr;          // chunk c at [c * size * dim]
  double* counts = nullptr;        // chunk c at [c * size]
  double* cluster_cost = nullptr;  // chunk c at [c * size]: sum of distances per centre
  double* chunk_cost = nullptr;    // chunk c: sum of its distances
  bool* taken = nullptr;           // frames taken by empty centres this iteration
};

lloyd_work make_work(const chunked_frames& chunks, int size, int dim) {
  const std::size_t n = chunks.frames().count, k = static_cast<std::size_t>(size);
  lloyd_work w;
  w.nearest = alloc_large_array<std::int32_t>(n, kName);
  w.distance = alloc_large_array<double>(n, kName);
  w.sums = alloc_large_array<double>(entries(entries(chunks.chunks(), k), dim), kName);
  w.counts = alloc_array<double>(entries(chunks.chunks(), k), kName);
  w.cluster_cost = alloc_array<double>(entries(chunks.chunks(), k), kName);
  w.chunk_cost = alloc_array<double>(chunks.chunks(), kName);
  w.taken = alloc_large_array<bool>(n, kName);
  for (std::size_t f = 0; f < n; ++f) w.taken[f] = false;
  return w;
}

void release_work(lloyd_work& w) {
  release_array(w.nearest);
  release_array(w.distance);
  release_array(w.sums);
  release_array(w.counts);
  release_array(w.cluster_cost);
  release_array(w.chunk_cost);
  release_array(w.taken);
}

// Assigns every frame of chunk c and adds up the chunk's sums in frame
// order.
void assign_chunk(const chunked_frames& chunks, const centre_table& table, lloyd_work& w,
                  std::size_t c) {
  const auto k = static_cast<std::size_t>(table.size),
             dim = static_cast<std::size_t>(table.dimension);
  const std::size_t first = chunks.first(c), count = chunks.count(c);
  nearest_centres(table, chunks.row(first), count, w.nearest + first, w.distance + first);
  double* sums = w.sums + c * k * dim;
  double* counts = w.counts + c * k;
  double* costs = w.cluster_cost + c * k;
  for (std::size_t e = 0; e < k * dim; ++e) sums[e] = 0;
  for (std::size_t j = 0; j < k; ++j) counts[j] = costs[j] = 0;
  double cost = 0;
  for (std::size_t f = first; f < first + count; ++f) {
    const auto j = static_cast<std::size_t>(w.nearest[f]);
    const double* x = chunks.row(f);
    for (std::size_t d = 0; d < dim; ++d) sums[j * dim + d] += x[d];
    counts[j] += 1;
    costs[j] += w.distance[f];
    cost += w.distance[f];
  }
  w.chunk_cost[c] = cost;
}

// The chunks' sums added in chunk order into chunk 0's place, each
// centre's on one thread.
void add_chunks(chunked_frames& chunks, lloyd_work& w, std::size_t k, std::size_t dim) {
  const std::size_t count = chunks.chunks();
  chunks.each(k, [&](std::size_t j) {
    for (std::size_t c = 1; c < count; ++c) {
      for (std::size_t d = 0; d < dim; ++d) w.sums[j * dim + d] += w.sums[(c * k + j) * dim + d];
      w.counts[j] += w.counts[c * k + j];
      w.cluster_cost[j] += w.cluster_cost[c * k + j];
    }
  });
  for (std::size_t c = 1; c < count; ++c) w.chunk_cost[0] += w.chunk_cost[c];
}

// The frame farthest from its nearest centre that no empty centre took yet.
std::size_t farthest_free_frame(const lloyd_work& w, std::size_t n) {
  std::size_t best = n;
  for (std::size_t f = 0; f < n; ++f) {
    if (w.taken[f]) continue;
    if (best == n || w.distance[f] > w.distance[best]) best = f;
  }
  return best;
}

// The new centres: each the mean of its frames; an empty one the farthest
// free frame. Returns the number of empty centres.
int move_centres(const chunked_frames& chunks, lloyd_work& w, double* centres, int size) {
  const std::size_t k = static_cast<std::size_t>(size);
  const auto dim = static_cast<std::size_t>(chunks.frames().dimension);
  const std::size_t n = chunks.frames().count;
  int empty = 0;
  for (std::size_t j = 0; j < k; ++j) {
    if (w.counts[j] > 0) {
      for (std::size_t d = 0; d < dim; ++d)
        centres[j * dim + d] = w.sums[j * dim + d] / w.counts[j];
      continue;
    }
    const std::size_t f = farthest_free_frame(w, n);
    if (f == n) continue;  // every frame is taken: the centre stays
    w.taken[f] = true;
    for (std::size_t d = 0; d < dim; ++d) centres[j * dim + d] = chunks.row(f)[d];
    ++empty;
  }
  for (std::size_t f = 0; f < n && empty > 0; ++f) w.taken[f] = false;
  return empty;
}

// One assignment of every frame, its sums added up; returns the total
// distance.
double assign_all(chunked_frames& chunks, const double* centres, int size, lloyd_work& w) {
  centre_table table = make_centre_table(centres, size, chunks.frames().dimension);
  chunks.each_chunk([&](std::size_t c) { assign_chunk(chunks, table, w, c); });
  release_centre_table(table);
  add_chunks(chunks, w, static_cast<std::size_t>(size),
             static_cast<std::size_t>(chunks.frames().dimension));
  return w.chunk_cost[0];
}

// Lloyd iterations from `centres` to the stopping rule.
void lloyd(chunked_frames& chunks, const kmeans_settings& s, int size, double* centres,
           kmeans_result& result) {
  lloyd_work w = make_work(chunks, size, chunks.frames().dimension);
  const double n = static_cast<double>(chunks.frames().count);
  double before = 0;
  for (int it = 1; it <= s.max_iterations; ++it) {
    const double distortion = assign_all(chunks, centres, size, w) / n;
    result.empty_clusters += move_centres(chunks, w, centres, size);
    ++result.iterations;
    result.distortion = distortion;
    if (it > 1 && before - distortion <= s.tolerance * distortion) break;
    before = distortion;
  }
  release_work(w);
}

// The k-means++ start: the first centre a frame drawn uniformly, each
// next one a frame drawn with probability proportional to its squared
// distance to the nearest centre chosen so far.
void plus_plus_start(chunked_frames& chunks, int size, double* centres) {
  const frame_rows& frames = chunks.frames();
  const auto dim = static_cast<std::size_t>(frames.dimension);
  const std::size_t n = frames.count;
  double* nearest = alloc_large_array<double>(n, kName);
  double* chunk_sum = alloc_array<double>(chunks.chunks(), kName);
  std::size_t chosen = static_cast<std::size_t>(unit_draw() * static_cast<double>(n));
  for (int j = 0; j < size; ++j) {
    const double* frame = chunks.row(chosen);
    double* centre = centres + static_cast<std::size_t>(j) * dim;
    for (std::size_t d = 0; d < dim; ++d) centre[d] = frame[d];
    if (j + 1 == size) break;
    chunks.each_chunk([&](std::size_t c) {
      double sum = 0;
      for (std::size_t f = chunks.first(c); f < chunks.first(c) + chunks.count(c); ++f) {
        const double d2 = squared_distance(chunks.row(f), centre, frames.dimension);
        if (j == 0 || d2 < nearest[f]) nearest[f] = d2;
        sum += nearest[f];
      }
      chunk_sum[c] = sum;
    });
    double total = 0;
    for (std::size_t c = 0; c < chunks.chunks(); ++c) total += chunk_sum[c];
    const double u = unit_draw();
    if (!(total > 0)) {
      chosen = static_cast<std::size_t>(u * static_cast<double>(n));
      continue;
    }
    // The first frame whose running sum, chunk by chunk, exceeds u * total.
    const double target = u * total;
    double running = 0;
    std::size_t c = 0;
    while (c + 1 < chunks.chunks() && running + chunk_sum[c] <= target) running += chunk_sum[c++];
    chosen = chunks.first(c) + chunks.count(c) - 1;
    for (std::size_t f = chunks.first(c); f < chunks.first(c) + chunks.count(c); ++f) {
      running += nearest[f];
      if (target < running) {
        chosen = f;
        break;
      }
    }
  }
  release_array(nearest);
  release_array(chunk_sum);
}

// Each dimension's mean (into `mean`) and standard deviation (into `deviation`)
// over the frames, by chunk sums.
void frame_moments(chunked_frames& chunks, double* mean, double* deviation) {
  const auto dim = static_cast<std::size_t>(chunks.frames().dimension);
  double* sums = alloc_array<double>(entries(chunks.chunks(), dim), kName);
  const double n = static_cast<double>(chunks.frames().count);
  for (int pass = 0; pass < 2; ++pass) {
    chunks.each_chunk([&](std::size_t c) {
      double* s = sums + c * dim;
      for (std::size_t d = 0; d < dim; ++d) s[d] = 0;
      for (std::size_t f = chunks.first(c); f < chunks.first(c) + chunks.count(c); ++f) {
        for (std::size_t d = 0; d < dim; ++d) {
          const double x = chunks.row(f)[d];
          s[d] += pass == 0 ? x : (x - mean[d]) * (x - mean[d]);
        }
      }
    });
    double* out = pass == 0 ? mean : deviation;
    for (std::size_t d = 0; d < dim; ++d) {
      double total = 0;
      for (std::size_t c = 0; c < chunks.chunks(); ++c) total += sums[c * dim + d];
      out[d] = pass == 0 ? total / n : std::sqrt(total / n);
    }
  }
  release_array(sums);
}

// LBG: one centre at the mean, then splitting (the centres of the largest
// distortion first when not all can split) with Lloyd at every size.
void split_start(chunked_frames& chunks, const kmeans_settings& s, double* centres,
                 kmeans_result& result) {
  const auto dim = static_cast<std::size_t>(chunks.frames().dimension);
  double* offset = alloc_array<double>(dim, kName);
  double* cost = alloc_array<double>(static_cast<std::size_t>(s.size), kName);
  frame_moments(chunks, centres, offset);
  for (std::size_t d = 0; d < dim; ++d) offset[d] *= s.split_offset;
  int size = 1;
  while (size < s.size) {
    const int splits = size <= s.size - size ? size : s.size - size;
    // The distortion of every centre now, to choose which split.
    lloyd_work w = make_work(chunks, size, chunks.frames().dimension);
    assign_all(chunks, centres, size, w);
    for (int j = 0; j < size; ++j) cost[j] = w.cluster_cost[j];
    release_work(w);
    for (int m = 0; m < splits; ++m) {
      int pick = -1;
      for (int j = 0; j < size; ++j) {
        if (cost[j] >= 0 && (pick < 0 || cost[j] > cost[pick])) pick = j;
      }
      cost[pick] = -1;  // split once
      double* from = centres + static_cast<std::size_t>(pick) * dim;
      double* to = centres + static_cast<std::size_t>(size + m) * dim;
      for (std::size_t d = 0; d < dim; ++d) {
        to[d] = from[d] + offset[d];
        from[d] = from[d] - offset[d];
      }
    }
    size += splits;
    lloyd(chunks, s, size, centres, result);
  }
  if (s.size == 1) lloyd(chunks, s, 1, centres, result);
  release_array(offset);
  release_array(cost);
}

}  // namespace

std::size_t kmeans_chunk_frames(std::size_t frames) {
  const std::size_t even = (frames + kMostChunks - 1) / kMostChunks;
  return even > kSmallestChunk ? even : kSmallestChunk;
}

kmeans_result train_codebook(const frame_rows& frames, const kmeans_settings& settings) {
  kmeans_result result;
  result.size = settings.size;
  result.dimension = frames.dimension;
  result.centres = alloc_array<double>(
      entries(static_cast<std::size_t>(settings.size), static_cast<std::size_t>(frames.dimension)),
      kName);
  chunked_frames chunks(frames, settings.threads);
  if (settings.split) {
    split_start(chunks, settings, result.centres, result);
  } else {
    my_rand::my_srandom(settings.seed);
    plus_plus_start(chunks, settings.size, result.centres);
    lloyd(chunks, settings, settings.size, result.centres, result);
  }
  return result;
}

void release_kmeans_result(kmeans_result& result) {
  release_array(result.centres);
  result = kmeans_result{};
}

void quantise_frames(const double* centres, int size, const frame_rows& frames, int threads,
                     std::int32_t* symbols) {
  chunked_frames chunks(frames, threads);
  centre_table table = make_centre_table(centres, size, frames.dimension);
  double* distance = alloc_large_array<double>(frames.count, kName);
  chunks.each_chunk([&](std::size_t c) {
    nearest_centres(table, chunks.row(chunks.first(c)), chunks.count(c), symbols + chunks.first(c),
                    distance + chunks.first(c));
  });
  release_array(distance);
  release_centre_table(table);
}
