"""trelm's long options of training from Python: the same bytes as the
programs, and the one version of the build."""

import warnings

import numpy as np
import pytest

import trelm
from conftest import TRELM, TRELM_SELECT, WORDS, run, trelm_model_file, write_sequence_file

# (keyword arguments, trelm's options)
OPTIONS = [
    (dict(trained_only=True), ["--trained-only"]),
    (dict(max_passes=4, threshold=0.0), ["--max-passes", 4, "-e", "0"]),
    (dict(min_gain=0.001, threshold=0.0), ["--min-gain", "0.001", "-e", "0"]),
    (dict(init="segmental"), ["--init", "segmental"]),
    (dict(init="segmental", min_gain=0.01, trained_only=True),
     ["--init", "segmental", "--min-gain", "0.01", "--trained-only"]),
]


@pytest.mark.parametrize("keywords,options", OPTIONS)
def test_long_options_give_trelms_bytes(tmp_path, words, keywords, options):
    strings, labels = words
    sparse = labels * 10
    path = write_sequence_file(tmp_path / "sparse.seq", strings, sparse)
    expected = trelm_model_file(tmp_path, path, "-s", 5, "-n", 64, *options)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        models = trelm.train(strings, sparse, 5, 64, threads=3, **keywords)
    assert models.to_bytes() == expected
    # The untrained labels' records, and their warnings, are gone.
    assert bool(caught) != bool(keywords.get("trained_only"))


# (keyword arguments, the refusal): a keyword's value is taken whole, as the
# programs take their long options, or refused with the programs' words.
REFUSED = [
    (dict(max_passes=-1), "bad number of passes for max_passes: -1"),
    (dict(max_passes="3"), "max_passes must be an integer, not '3'"),
    (dict(max_passes=3.0), "max_passes must be an integer, not 3.0"),
    (dict(min_gain=float("nan")), "bad gain for min_gain: nan"),
    (dict(min_gain=float("inf")), "bad gain for min_gain: inf"),
    (dict(min_gain="0.01"), "bad gain for min_gain: '0.01'"),
    (dict(min_gain="abc"), "bad gain for min_gain: 'abc'"),
    (dict(min_gain=True), "bad gain for min_gain: True"),
    (dict(min_gain=1j), "bad gain for min_gain: 1j"),
    (dict(init="uniform"), "bad initialisation for init: 'uniform'"),
    (dict(init="Random"), "bad initialisation for init: 'Random'"),
]


@pytest.mark.parametrize("keywords,message", REFUSED)
def test_a_value_that_is_not_wholly_the_options_is_refused(words, keywords, message):
    strings, labels = words
    with pytest.raises(ValueError) as raised:
        trelm.train(strings, labels, 5, 64, **keywords)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        trelm.select(strings, labels, 64, states=(4,), folds=2, **keywords)
    assert str(raised.value) == message


def test_a_gain_of_any_real_type_is_taken(tmp_path, words):
    strings, labels = words
    expected = trelm_model_file(tmp_path, WORDS, "-s", 3, "-n", 64, "-e", "0", "--min-gain", "1",
                                "-i", "2")
    for gain in (1, 1.0, np.float32(1), np.int64(1)):
        models = trelm.train(strings, labels, 3, 64, threshold=0.0, min_gain=gain, only_class=2)
        assert models.to_bytes() == expected


def test_select_with_both_initialisations_is_trelm_selects(tmp_path, words):
    strings, labels = words
    chosen = tmp_path / "chosen.txt"
    done = run(TRELM_SELECT, "-s", "4,5", "-n", 64, "-k", 3, "--init", "random,segmental",
               "--trained-only", "-o", chosen, WORDS)
    selection = trelm.select(strings, labels, 64, states=(4, 5), folds=3,
                             init=("segmental", "random"), trained_only=True)
    assert selection.init == ("random", "segmental", "random", "segmental")
    assert selection.models.to_bytes() == chosen.read_bytes()
    rows = [line.split() for line in done.stdout.decode().splitlines()
            if line[:6].strip().isdigit()]
    assert [row[2] for row in rows] == list(selection.init)
    assert [float(row[-3]) for row in rows] == pytest.approx(list(selection.mean), abs=0.005)


def test_version_is_the_programs():
    assert run(TRELM, "--version").stdout.decode() == f"trelm {trelm.__version__}\n"
