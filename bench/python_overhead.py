#!/usr/bin/python3
"""What the Python module adds to a training run: the same run as trelm's
(read the file, train every class, write the model file) timed in the
process, against trelm's wall time, the two in turn every round.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_overhead.py \
        --trelm build/release/bin/trelm --gen build/release/bin/trelm-gen [--rounds 5]

Three pairs on 1 thread and on every processor: trelm against train(...,
log_likelihood=False) (no per-pass log-likelihood, as trelm without -v);
trelm against Classifier(...).fit (which maps the labels too); and
trelm -v -v against train(...) (the log-likelihood of every pass, which
both then compute). Prints each side's median and range and the median and
range of the per-round ratios; exits with status 1 when the model files
differ.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import trelm


def program_seconds(trelm_path, options, sequence, model, threads):
    environment = dict(os.environ, TRELM_THREADS=str(threads))
    start = time.perf_counter()
    subprocess.run([trelm_path, *options, str(sequence), str(model)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    return time.perf_counter() - start


def module_seconds(sequence, model, threads, how):
    start = time.perf_counter()
    strings, labels = trelm.read_sequence_file(sequence)
    if how == "classifier":
        models = trelm.Classifier(8, 64, threads=threads).fit(strings, labels).models_
    else:
        models = trelm.train(strings, labels, 8, 64, threads=threads,
                             log_likelihood=how == "history")
    models.save(model)
    return time.perf_counter() - start


def summary(values):
    return f"{statistics.median(values):.3f} s ({min(values):.3f} to {max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trelm", required=True)
    parser.add_argument("--gen", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    identical = True
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        sequence = work / "train.seq"
        subprocess.run([options.gen, "-c", "10", "-k", "400", "-K", "400", "-l", "30", "-L", "150",
                        "-s", "8", "-n", "64", "-S", "5", str(sequence)], check=True)
        for threads in (1, len(os.sched_getaffinity(0))):
            for verbose, how, kind in (([], "lean", "trelm / train(log_likelihood=False)"),
                                       ([], "classifier", "trelm / Classifier.fit"),
                                       (["-v", "-v"], "history", "trelm -v -v / train()")):
                program, module, ratios = [], [], []
                for _ in range(options.rounds):
                    p = program_seconds(options.trelm, ["-s", "8", "-n", "64", *verbose], sequence,
                                        work / "program.txt", threads)
                    m = module_seconds(sequence, work / "module.txt", threads, how)
                    program.append(p)
                    module.append(m)
                    ratios.append(m / p)
                    identical &= ((work / "program.txt").read_bytes()
                                  == (work / "module.txt").read_bytes())
                print(f"{threads:>2} threads, {kind}: trelm {summary(program)}, "
                      f"Python {summary(module)}, Python/trelm {statistics.median(ratios):.3f} "
                      f"({min(ratios):.3f} to {max(ratios):.3f})", flush=True)
    if not identical:
        print("the model files differ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
