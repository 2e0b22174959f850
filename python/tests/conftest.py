"""Shared fixtures: the built programs, the example data and small
generated sequence files."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("TRELM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = SOURCE_DIR / "build" / "release"
TRELM = os.environ.get("TRELM_BINARY", str(BUILD_DIR / "bin" / "trelm"))
TRELM_SCORE = os.environ.get("TRELM_SCORE_BINARY", str(BUILD_DIR / "bin" / "trelm-score"))
TRELM_SELECT = os.environ.get("TRELM_SELECT_BINARY", str(BUILD_DIR / "bin" / "trelm-select"))
TRELM_ALIGN = os.environ.get("TRELM_ALIGN_BINARY", str(BUILD_DIR / "bin" / "trelm-align"))
TRELM_VQ = os.environ.get("TRELM_VQ_BINARY", str(BUILD_DIR / "bin" / "trelm-vq"))
TRELM_GEN = os.environ.get("TRELM_GEN_BINARY", str(BUILD_DIR / "bin" / "trelm-gen"))
WORDS = SOURCE_DIR / "examples" / "words.seq"


def run(program, *args, check=True):
    """Runs a built program; returns the completed process (bytes)."""
    done = subprocess.run([program, *map(str, args)], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{program} {args} failed ({done.returncode}): {done.stderr!r}")
    return done


def trelm_model_file(tmp_path, sequence_file, *options):
    """The bytes trelm writes for `sequence_file` with `options`."""
    out = tmp_path / "cli-models.txt"
    run(TRELM, *options, sequence_file, out)
    return out.read_bytes()


def write_sequence_file(path, strings, labels):
    with open(path, "w") as file:
        for string, label in zip(strings, labels):
            file.write(" ".join(str(v) for v in [len(string), label, *string]) + "\n")
    return path


def left_to_right_strings(seed, classes, per_class, symbols, low, high):
    """Strings of a few classes, each class drawn from its own peaked
    symbol distributions over a left-to-right walk of four segments."""
    rng = np.random.default_rng(seed)
    strings, labels = [], []
    for label in range(1, classes + 1):
        peaks = rng.integers(0, symbols, size=(4, 3))
        for _ in range(per_class):
            length = int(rng.integers(low, high + 1))
            segment = np.sort(rng.integers(0, 4, size=length))
            pick = peaks[segment, rng.integers(0, 3, size=length)]
            noise = rng.random(length) < 0.15
            pick[noise] = rng.integers(0, symbols, size=int(noise.sum()))
            strings.append(pick.astype(np.int16))
            labels.append(label)
    order = rng.permutation(len(strings))
    return [strings[i] for i in order], np.asarray(labels, dtype=np.int32)[order]


@pytest.fixture(scope="session")
def words():
    import trelm

    return trelm.read_sequence_file(WORDS)


@pytest.fixture(scope="session")
def short_set(tmp_path_factory):
    """Five classes of short strings over 24 symbols, as a file and arrays."""
    strings, labels = left_to_right_strings(7, 5, 12, 24, 3, 30)
    path = write_sequence_file(tmp_path_factory.mktemp("short") / "short.seq", strings, labels)
    return path, strings, labels


def gaussian_utterances(seed, classes, per_class, dimension=3, low=20, high=60):
    """Utterances of a few classes, each a left-to-right walk through three
    Gaussian sources of its own: (utterances, labels)."""
    rng = np.random.default_rng(seed)
    means = rng.normal(0, 3, size=(classes, 3, dimension))
    utterances, labels = [], []
    for label in range(1, classes + 1):
        for _ in range(per_class):
            length = int(rng.integers(low, high + 1))
            segment = np.sort(rng.integers(0, 3, size=length))
            utterances.append(means[label - 1, segment] + rng.normal(0, 1, (length, dimension)))
            labels.append(label)
    return utterances, np.asarray(labels, dtype=np.int32)


def write_frames_file(path, utterances, labels):
    """trelm-vq's frames file, each value written to round-trip exactly."""
    with open(path, "w") as file:
        for frames, label in zip(utterances, labels):
            file.write(f"Utterance: {label} Frames: {len(frames)}\n")
            for row in frames:
                file.write(" ".join(repr(float(v)) for v in row) + "\n")
    return path
