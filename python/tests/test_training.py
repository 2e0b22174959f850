"""Training gives trelm's model file byte for byte, for every input form
and every thread count."""

import numpy as np
import pytest

import trelm
from conftest import TRELM, WORDS, run, trelm_model_file, write_sequence_file

# (states, symbols, seed, threshold, only_class)
SETTINGS = [
    (5, 64, 9373, 0.01, 0),
    (3, 64, 1, 0.001, 0),
    (8, 70, 42, 0.05, 4),
    (2, 64, 9373, 1e30, 0),  # no training pass: the initial models
]


@pytest.mark.parametrize("states,symbols,seed,threshold,only_class", SETTINGS)
def test_words_models_are_trelms_bytes(tmp_path, words, states, symbols, seed, threshold,
                                       only_class):
    strings, labels = words
    expected = trelm_model_file(tmp_path, WORDS, "-s", states, "-n", symbols, "-S", seed, "-e",
                                repr(threshold), "-i", only_class)
    models = trelm.train(strings, labels, states, symbols, seed=seed, threshold=threshold,
                         only_class=only_class)
    path = tmp_path / "py-models.txt"
    models.save(path)
    assert path.read_bytes() == expected
    assert models.to_bytes() == expected
    assert len(models) == (1 if only_class else 10)


def test_short_strings_with_label_gaps_and_unusable_strings(tmp_path, short_set):
    # Labels 1, 2, 4 and 5 only, and strings no longer than the states are
    # skipped: trelm writes the initial model of class 3 with a warning.
    _, strings, labels = short_set
    keep = labels != 3
    strings = [s for s, k in zip(strings, keep) if k]
    labels = labels[keep]
    path = write_sequence_file(tmp_path / "gaps.seq", strings, labels)
    expected = trelm_model_file(tmp_path, path, "-s", 4, "-n", 24, "-e", "0.0001")
    with pytest.warns(trelm.TrelmWarning, match="model 3 has no training string"):
        models = trelm.train(strings, labels, 4, 24, threshold=0.0001)
    assert models.to_bytes() == expected
    assert list(models.record_labels) == [1, 2, 3, 4, 5]


def test_a_class_beyond_the_labels_is_refused_as_trelm_refuses_it(tmp_path, short_set):
    path, strings, labels = short_set
    done = run(TRELM, "-i", 9, path, tmp_path / "m.txt", check=False)
    with pytest.raises(ValueError) as raised:
        trelm.train(strings, labels, 6, 24, only_class=9)
    assert done.returncode == raised.value.status == 1
    assert str(raised.value) == "no string has class 9; the largest label is 5"
    assert done.stderr.decode().splitlines()[-1] == str(raised.value)


def test_nothing_to_train_gives_no_models(tmp_path, short_set):
    _, strings, labels = short_set
    path = write_sequence_file(tmp_path / "zero.seq", strings, np.zeros_like(labels))
    assert trelm_model_file(tmp_path, path) == b""
    with pytest.warns(trelm.TrelmWarning, match="no string has a class label above 0"):
        models = trelm.train(strings, np.zeros_like(labels), 6, 24)
    assert len(models) == 0 and models.to_bytes() == b"" and models.history == []
    assert models.score(strings[:3]).shape == (3, 0)
    assert models.predict(strings[:3]).tolist() == [0, 0, 0]


def test_input_forms_give_the_same_bytes(words):
    strings, labels = words
    trained = trelm.train(strings, labels, 4, 64, threshold=0.05)
    reference = trained.to_bytes()
    symbols = [h.symbols for h in trained.history]
    lengths = np.array([len(s) for s in strings])
    flat = np.concatenate(strings)
    forms = {
        "int64 arrays": [s.astype(np.int64) for s in strings],
        "uint8 arrays": [s.astype(np.uint8) for s in strings],
        "non-native int32": [s.astype(">i4") for s in strings],
        "strided views": [np.repeat(s, 2)[::2] for s in strings],
        "python lists": [s.tolist() for s in strings],
        "tuple of arrays": tuple(strings),
        "generator": (s for s in strings),
    }
    for name, form in forms.items():
        got = trelm.train(form, labels.tolist(), 4, 64, threshold=0.05)
        assert got.to_bytes() == reference, name
        assert [h.symbols for h in got.history] == symbols, name
    got = trelm.train(flat.astype(np.int32), labels, 4, 64, threshold=0.05, lengths=lengths)
    assert got.to_bytes() == reference
    got = trelm.train(flat, labels.astype(np.uint16), 4, 64, threshold=0.05,
                      lengths=lengths.astype(np.uint32))
    assert got.to_bytes() == reference


def test_every_thread_count_gives_the_same_bytes(tmp_path, words):
    strings, labels = words
    expected = trelm_model_file(tmp_path, WORDS, "-s", 6, "-n", 64, "-e", "0.001")
    for threads in (1, 2, 3, 8, 15, 40):
        got = trelm.train(strings, labels, 6, 64, threshold=0.001, threads=threads)
        assert got.to_bytes() == expected, threads
    assert trelm.train(strings, labels, 6, 64, threshold=0.001).to_bytes() == expected


@pytest.mark.parametrize("threads", [0, -1, 1025, 2.0, "4", True])
def test_bad_thread_counts_are_refused(words, threads):
    strings, labels = words
    with pytest.raises(ValueError, match="threads must be a whole number from 1 to 1024"):
        trelm.train(strings, labels, 4, 64, threads=threads)


def test_read_sequence_file_matches_the_file(tmp_path):
    # Carriage returns, a negative label, a symbol stored in 16 bits, an
    # empty string and a last line without a newline (not read).
    path = tmp_path / "odd.seq"
    path.write_bytes(b"3 2 0 5 7\r\n0 1\n2 -4 65537 -1\n1 1 3")
    with pytest.warns(trelm.TrelmWarning) as caught:
        strings, labels = trelm.read_sequence_file(path)
    # trelm's own warnings, one per line.
    assert [str(w.message) for w in caught] == [
        f"Warning: sequence file {path}: record 3: symbol 65537 is outside -32768..32767 and is "
        "stored as 1, its low 16 bits; symbols so changed in the file: 1",
        f"Warning: sequence file {path}: its last line has no newline and is not read"]
    assert [s.tolist() for s in strings] == [[0, 5, 7], [], [1, -1]]
    assert all(s.dtype == np.int16 for s in strings)
    assert labels.tolist() == [2, 1, -4]
    assert labels.dtype == np.int32
    strings, labels = trelm.read_sequence_file(str(WORDS))
    assert len(strings) == 462 and labels.max() == 10
    with open(WORDS) as file:
        first = [int(v) for v in file.readline().split()]
    assert labels[0] == first[1] and strings[0].tolist() == first[2:]
