#!/usr/bin/python3
"""The quantiser's Lloyd iterations against scikit-learn's KMeans
(n_init=1, algorithm="lloyd") on the same frames, from the same centres,
for the same number of iterations: 10^6 frames of 13 values, k = 256 by
default, both on every processor.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/vq_speed.py [--rounds 5] \
        [--threads N]

(--threads N: both sides on N threads, scikit-learn's through threadpoolctl;
by default both on every processor. Unset OPENBLAS_CORETYPE and
OPENBLAS_L2_SIZE for that command alone, as docs/performance.md does.)

One iteration's time is (time of 1 + N iterations - time of 1 iteration) / N,
so that neither side's start (trelm's k-means++, scikit-learn's checks)
counts; scikit-learn starts from the centres trelm's k-means++ chose (its
first iteration then assigns the frames to the same centres). Each round
runs the four fits in turn; the script prints each side's median and range
of the per-iteration time and the median and range of the per-round
ratios. Exits with status 1 when an iteration count differs from the one
asked for (a side stopped early).
"""

import argparse
import statistics
import sys
import time

import numpy as np

import trelm
from sklearn.cluster import KMeans


def trelm_fit(frames, k, iterations, threads):
    start = time.perf_counter()
    quantiser = trelm.Quantiser(k=k, max_iterations=iterations, tolerance=0,
                                threads=threads).fit([frames])
    return time.perf_counter() - start, quantiser


def sklearn_fit(frames, centres, iterations):
    start = time.perf_counter()
    means = KMeans(centres.shape[0], n_init=1, algorithm="lloyd", max_iter=iterations, tol=0,
                   init=centres).fit(frames)
    return time.perf_counter() - start, means


def summary(values):
    return f"{statistics.median(values):.4f} ({min(values):.4f} .. {max(values):.4f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10**6)
    parser.add_argument("--dimension", type=int, default=13)
    parser.add_argument("-k", type=int, default=256)
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=None)
    options = parser.parse_args()
    if options.threads is not None:
        from threadpoolctl import threadpool_limits
        threadpool_limits(limits=options.threads)
    rng = np.random.default_rng(0)
    frames = (rng.normal(size=(options.frames, options.dimension))
              + rng.integers(0, 16, size=(options.frames, 1)))
    n = options.iterations
    ours, theirs, ratios = [], [], []
    for _ in range(options.rounds):
        one, start = trelm_fit(frames, options.k, 1, options.threads)
        many, fitted = trelm_fit(frames, options.k, 1 + n, options.threads)
        their_one, _ = sklearn_fit(frames, start.cluster_centers_, 1)
        their_many, means = sklearn_fit(frames, start.cluster_centers_, 1 + n)
        if fitted.n_iter_ != 1 + n or means.n_iter_ != 1 + n:
            print(f"stopped early: trelm {fitted.n_iter_}, scikit-learn {means.n_iter_} "
                  f"of {1 + n} iterations", file=sys.stderr)
            return 1
        ours.append((many - one) / n)
        theirs.append((their_many - their_one) / n)
        ratios.append(theirs[-1] / ours[-1])
    threads = options.threads if options.threads is not None else "every processor"
    print(f"{options.frames} frames x {options.dimension}, k = {options.k}, threads: {threads}, "
          f"seconds per iteration, median (range) of {options.rounds} rounds")
    print(f"trelm.Quantiser      {summary(ours)}")
    print(f"scikit-learn KMeans  {summary(theirs)}")
    print(f"ratio (scikit-learn / trelm) {summary(ratios)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
