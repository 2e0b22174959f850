"""Every failure raises with the programs' message; the interpreter and
the module go on as before."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import trelm
from conftest import TRELM, TRELM_SCORE, run

GOOD = [np.array([1, 2, 3, 4, 5, 6, 7, 8]), np.array([3, 2, 1, 0, 5, 6, 7, 8, 9])]


def reference():
    return trelm.train(GOOD, [1, 2], 3, 10, seed=5).to_bytes()


def bad_file(tmp_path, text):
    path = tmp_path / "bad.seq"
    path.write_text(text)
    return path


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


# (what, call(tmp_path), exception, message)
CASES = [
    ("symbol above M", lambda t: trelm.train(GOOD, [1, 1], 3, 9), ValueError,
     "A symbol is larger than the max_symbols"),
    ("negative symbol", lambda t: trelm.train([np.array([1, -2, 3, 4, 5])], [1], 3, 9),
     ValueError, "A symbol is negative"),
    ("no states", lambda t: trelm.train(GOOD, [1, 1], 0, 10), ValueError,
     "ERROR: alloc_model_matrices(), must define global sizes"),
    ("no symbols", lambda t: trelm.train(GOOD, [1, 1], 3, -4), ValueError,
     "ERROR: alloc_model_matrices(), must define global sizes"),
    ("negative threshold", lambda t: trelm.train(GOOD, [1, 1], 3, 10, threshold=-0.5),
     ValueError, "threshold must not be negative"),
    ("NaN threshold", lambda t: trelm.train(GOOD, [1, 1], 3, 10, threshold=float("nan")),
     ValueError, "threshold must be a number"),
    ("NaN threshold in selection",
     lambda t: trelm.select(GOOD * 4, [1, 2] * 4, 10, states=[2], threshold=float("nan")),
     ValueError, "threshold must be a number"),
    ("string too long", lambda t: trelm.train([np.zeros(401, np.int8)], [1], 3, 10),
     ValueError, "too many symbols"),
    ("flat length too long", lambda t: trelm.train(np.zeros(401, int), [1], 3, 10, lengths=[401]),
     ValueError, "too many symbols"),
    ("symbol beyond 16 bits", lambda t: trelm.train([np.array([1, 40000, 2, 3, 4])], [1], 3, 10),
     ValueError, "string 1: symbol 40000 does not fit in 16 bits"),
    ("float symbols", lambda t: trelm.train([np.array([0.5, 1.0])], [1], 3, 10), ValueError,
     "string 1 must be integers, not float64"),
    ("2-D string", lambda t: trelm.train([np.zeros((2, 2), int)], [1], 3, 10), ValueError,
     "string 1 must be a 1-D array, not 2-D"),
    ("labels short", lambda t: trelm.train(GOOD, [1], 3, 10), ValueError, "1 labels for 2 strings"),
    ("label beyond 32 bits", lambda t: trelm.train(GOOD, [1, 2**33], 3, 10), ValueError,
     "label 8589934592 of string 2 does not fit in 32 bits"),
    ("label above the largest the reader takes",
     lambda t: trelm.train(GOOD, [1, 65536], 3, 10), ValueError,
     "label 65536 of string 2 is above 65535"),
    ("lengths that do not add up", lambda t: trelm.train(np.arange(5), [1], 3, 10, lengths=[4]),
     ValueError, "the lengths add up to 4, the strings hold 5 symbols"),
    ("negative length", lambda t: trelm.train(np.arange(5), [1, 1], 3, 10, lengths=[6, -1]),
     ValueError, "string 2: length -1 is negative"),
    ("length past long long", lambda t: trelm.train(
        np.arange(5), [1], 3, 10, lengths=np.array([2**63], np.uint64)),
     ValueError, "too many symbols"),
    ("unreadable sequence file", lambda t: trelm.read_sequence_file(t / "missing.seq"),
     trelm.FileError, "open sequence file {t}/missing.seq failed!"),
    ("directory as sequence file", lambda t: trelm.read_sequence_file(t), trelm.FileError,
     "open sequence file {t} failed!"),
    ("bad number", lambda t: trelm.read_sequence_file(bad_file(t, "2 1 4 5\n3 1 4 x 5\n")),
     ValueError, "sequence file {t}/bad.seq: record 2: missing or invalid number"),
    ("file ends inside a string", lambda t: trelm.read_sequence_file(bad_file(t, "4 1 4 5\n")),
     ValueError, "sequence file {t}/bad.seq: record 1: missing or invalid number"),
    ("carriage returns only", lambda t: trelm.read_sequence_file(bad_file(t, "2 1 4 5\r3 1 4 4 5\r")),
     ValueError, "sequence file {t}/bad.seq holds no string: its lines end in carriage returns only"),
    ("no newline at all", lambda t: trelm.read_sequence_file(bad_file(t, "2 1 4 5")),
     ValueError, "sequence file {t}/bad.seq holds no string: it has no newline at all"),
    ("long string in a file", lambda t: trelm.read_sequence_file(bad_file(t, "401 1 4\n")),
     ValueError, "too many symbols"),
    ("unreadable model file", lambda t: trelm.Models.load(t / "none.txt"), trelm.FileError,
     "open {t}/none.txt failed!"),
    ("symbol outside the models", lambda t: trelm.train(GOOD, [1, 1], 3, 10).score([[1, 10]]),
     ValueError, "string 1: symbol 10 is outside model 1's 0..9"),
]


@pytest.mark.parametrize("what,call,error,message", CASES, ids=[c[0] for c in CASES])
def test_failure_raises_and_the_module_goes_on(tmp_path, what, call, error, message):
    before = reference()
    descriptors = open_descriptors()
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert str(raised.value) == message.format(t=tmp_path)
    assert open_descriptors() == descriptors
    assert reference() == before


MODEL_FILES = [
    ("no record", "\n\n"),
    ("stray text", "1 1 1\n"),
    ("malformed header", "Model_ID: x\n"),
    ("short line", "Model_ID: 1 States: 2 Symbols: 2\n0.5 0.5\n"),
    ("not a probability", "Model_ID: 1 States: 1 Symbols: 1\n1.5 1 \n1 1 \n\n"),
    ("ends inside", "Model_ID: 1 States: 2 Symbols: 1\n0.5 1 \n0.5 1 \n\n"),
]


@pytest.mark.parametrize("text", [t for _, t in MODEL_FILES], ids=[n for n, _ in MODEL_FILES])
def test_refused_model_files_give_trelm_scores_message(tmp_path, text):
    path = tmp_path / "models.txt"
    path.write_text(text)
    test_file = bad_file(tmp_path, "2 1 0 0\n")
    done = run(TRELM_SCORE, path, test_file, check=False)
    before = reference()
    descriptors = open_descriptors()
    with pytest.raises(ValueError) as raised:
        trelm.Models.load(path)
    assert done.returncode == raised.value.status == 1
    assert done.stderr.decode().splitlines()[-1] == str(raised.value)
    assert open_descriptors() == descriptors
    assert reference() == before


def test_messages_are_the_programs(tmp_path):
    # The same bad input through trelm and through the module.
    path = tmp_path / "bad.seq"
    path.write_text("3 1 0 1 2\n9 1 0 1 2 3 4 5 6 7 12\n")
    done = run(TRELM, "-s", 3, "-n", 10, path, tmp_path / "m.txt", check=False)
    strings, labels = trelm.read_sequence_file(path)
    with pytest.raises(ValueError) as raised:
        trelm.train(strings, labels, 3, 10)
    assert done.returncode == raised.value.status == 1
    assert done.stderr.decode().splitlines()[-1] == str(raised.value)


def test_status_of_the_program_rides_on_the_exception(tmp_path):
    with pytest.raises(ValueError) as raised:
        trelm.train(GOOD, [1, 1], 0, 10)
    assert raised.value.status == 255
    with pytest.raises(OSError) as raised:
        trelm.Models.load(tmp_path / "none.txt")
    assert isinstance(raised.value, ValueError) and raised.value.status == 255


def test_memory_exhaustion_raises_memory_error():
    # In a child with little address space, so that nothing else suffers.
    script = textwrap.dedent("""
        import resource, numpy as np, trelm
        resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
        strings = [np.arange(8), np.arange(9)]
        try:
            trelm.train(strings, [1, 1], 3, 300_000_000)
        except MemoryError as error:
            print("MemoryError:", error)
        try:
            trelm.train([np.arange(5)] * 3, [1, 1, 1], 1 << 30, 2)
        except MemoryError as error:
            print("MemoryError:", error)
        print(trelm.train(strings, [1, 1], 3, 10).to_bytes() == trelm.train(strings, [1, 1], 3, 10).to_bytes())
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "MemoryError: No enough memory for recur_out"
    assert lines[1] == "MemoryError: No enough memory for states"
    assert lines[2] == "True"


def test_warnings_can_be_errors():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", trelm.TrelmWarning)
        with pytest.raises(trelm.TrelmWarning, match="model 2 has no training string"):
            trelm.train(GOOD, [1, 3], 3, 10)
    assert trelm.train(GOOD, [1, 2], 3, 10, seed=5).to_bytes() == reference()
