"""Sequence files written from Python, strings sampled from a model, and
the state posteriors of a string."""

import itertools
import os

import numpy as np
import pytest

import trelm
from conftest import TRELM_GEN, WORDS, left_to_right_strings, run


def test_written_files_read_back_to_the_same_strings(tmp_path, words):
    strings, labels = words
    path = tmp_path / "words.seq"
    trelm.write_sequence_file(path, strings, labels)
    assert path.read_bytes() == WORDS.read_bytes()
    odd = [np.array([], np.int16), np.array([-32768, 32767, 0]), np.arange(400)]
    trelm.write_sequence_file(path, odd, [0, -7, 65535])
    back, back_labels = trelm.read_sequence_file(path)
    assert back_labels.tolist() == [0, -7, 65535]
    assert all(np.array_equal(a, b) for a, b in zip(back, odd))


@pytest.mark.parametrize("strings, labels, message", [
    ([np.arange(401)], [1], "too many symbols"),
    ([np.arange(3)], [65536], "label 65536 of string 1 is above 65535"),
    ([np.array([0, 40000])], [1], "string 1: symbol 40000 does not fit in 16 bits"),
    ([np.arange(3)], [1, 2], "2 labels for 1 strings"),
    ([np.arange(3.0)], [1], "must be integers"),
])
def test_the_readers_rules_are_checked_before_writing(tmp_path, strings, labels, message):
    path = tmp_path / "old.seq"
    path.write_bytes(b"1 1 5\n")
    with pytest.raises(ValueError, match=message):
        trelm.write_sequence_file(path, strings, labels)
    assert path.read_bytes() == b"1 1 5\n"
    assert os.listdir(tmp_path) == ["old.seq"]


def test_a_file_that_cannot_be_written_raises_file_error(tmp_path):
    with pytest.raises(trelm.FileError, match="open sequence file .* for writing failed"):
        trelm.write_sequence_file(tmp_path / "missing" / "s.seq", [np.arange(3)], [1])


def every_path_posterior(parameters, string):
    """Posteriors by enumerating every path from state 0 that ends in the
    last state: each path's probability, then the share of each state at
    each symbol."""
    transitions, outputs = parameters
    N, T = transitions.shape[0], len(string)
    totals, total = np.zeros((T, N)), 0.0
    for steps in itertools.product((0, 1), repeat=T):
        if sum(steps) != N - 1:
            continue
        p, i, states = 1.0, 0, []
        for t, step in enumerate(steps):
            states.append(i)
            p *= transitions[i, step] * outputs[i, step, string[t]]
            i += step
        total += p
        for t, i in enumerate(states):
            totals[t, i] += p
    return totals / total


def test_state_posteriors_match_every_path(words):
    strings, labels = words
    models = trelm.train(strings, labels, 3, 64, threshold=0.5, log_likelihood=False)
    for record in (0, 4):
        string = strings[np.flatnonzero(labels == record + 1)[0]][:12]
        got = models.state_posteriors(string, record)
        assert got.shape == (12, 3)
        expected = every_path_posterior(models.parameters(record), string)
        assert np.allclose(got, expected, rtol=0, atol=1e-12)
    assert np.isnan(models.state_posteriors(np.array([1]), 0)).all()
    with pytest.raises(ValueError, match="symbol 64 is outside model 1"):
        models.state_posteriors(np.array([1, 64, 2]), 0)
    with pytest.raises(IndexError, match="no record 10"):
        models.state_posteriors(string, 10)


def test_samples_are_the_strings_of_trelm_gen_from(tmp_path):
    strings, labels = left_to_right_strings(4, 3, 30, 16, 20, 40)
    models = trelm.train(strings, labels, 4, 16, log_likelihood=False)
    models.save(tmp_path / "m.txt")
    for options, keywords in [
        (["-k", "5", "-K", "9", "-l", "20", "-L", "40", "-d", "3"],
         {"count": (5, 9), "length": (20, 40), "draw": 3}),
        (["-k", "4", "-K", "4", "--to-end"], {"count": 4, "to_end": True}),
    ]:
        run(TRELM_GEN, "--from", tmp_path / "m.txt", *options, tmp_path / "gen.seq")
        expected, expected_labels = trelm.read_sequence_file(tmp_path / "gen.seq")
        drawn, drawn_labels = models.sample(**keywords)
        assert drawn_labels.tolist() == expected_labels.tolist()
        assert all(np.array_equal(a, b) for a, b in zip(drawn, expected))
        assert len(drawn) == len(expected)
    drawn, drawn_labels = models.sample(40, 30, draw=1)
    assert sorted(drawn_labels.tolist()) == [1] * 40 + [2] * 40 + [3] * 40
    assert (models.predict(drawn) == drawn_labels).mean() > 0.9
    with pytest.raises(ValueError, match="min <= max"):
        models.sample((5, 2))
