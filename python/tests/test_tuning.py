"""The options that tune training, from Python: the prior of
re-estimation, the models a run starts from and records of several sizes,
each giving the programs' bytes and refusing what they refuse."""

import numpy as np
import pytest

import trelm
from conftest import TRELM, TRELM_SCORE, TRELM_SELECT, WORDS, run, trelm_model_file

PRIORS = [
    (dict(pseudo_count=0.5), ["--pseudo-count", "0.5"]),
    (dict(pseudo_count=1, trans_pseudo_count=2.0, floor=0.001),
     ["--pseudo-count", "1", "--trans-pseudo-count", "2", "--floor", "0.001"]),
    (dict(floor=np.float32(0.0078125)), ["--floor", "0.0078125"]),
]


@pytest.mark.parametrize("keywords,options", PRIORS)
def test_the_prior_gives_trelms_bytes(tmp_path, words, keywords, options):
    strings, labels = words
    expected = trelm_model_file(tmp_path, WORDS, "-s", 4, "-n", 64, *options)
    models = trelm.train(strings, labels, 4, 64, threads=3, **keywords)
    assert models.to_bytes() == expected
    for name, value in keywords.items():
        assert models.settings[name] == float(value)


REFUSED = [
    (dict(pseudo_count=-1), "bad pseudo-count for pseudo_count: -1"),
    (dict(pseudo_count=float("nan")), "bad pseudo-count for pseudo_count: nan"),
    (dict(pseudo_count="1"), "bad pseudo-count for pseudo_count: '1'"),
    (dict(trans_pseudo_count=True), "bad pseudo-count for trans_pseudo_count: True"),
    (dict(floor=0), "bad floor for floor: 0"),
    (dict(floor=float("inf")), "bad floor for floor: inf"),
]


@pytest.mark.parametrize("keywords,message", REFUSED)
def test_a_prior_that_cannot_be_used_is_refused(words, keywords, message):
    strings, labels = words
    with pytest.raises(ValueError) as raised:
        trelm.train(strings, labels, 5, 64, **keywords)
    assert str(raised.value) == message


def test_a_floor_above_one_over_m_is_refused(words):
    strings, labels = words
    with pytest.raises(ValueError, match="floor 0.05 is above 1/M"):
        trelm.train(strings, labels, 5, 64, floor=0.05)


def test_select_tries_each_pseudo_count_as_trelm_select_does(tmp_path, words):
    strings, labels = words
    chosen = tmp_path / "chosen.txt"
    done = run(TRELM_SELECT, "-s", "3,4", "-n", 64, "-k", 3, "--pseudo-count", "1,0",
               "--floor", "0.001", "-o", chosen, WORDS)
    selection = trelm.select(strings, labels, 64, states=(3, 4), folds=3,
                             pseudo_count=(0, 1), floor=0.001)
    assert list(selection.pseudo_count) == [0, 1, 0, 1]
    assert list(selection.states) == [3, 3, 4, 4]
    assert selection.models.to_bytes() == chosen.read_bytes()
    rows = [line.split() for line in done.stdout.decode().splitlines()
            if line[:6].strip().isdigit()]
    assert [float(row[2]) for row in rows] == list(selection.pseudo_count)
    with pytest.raises(ValueError, match="bad list of pseudo-counts"):
        trelm.select(strings, labels, 64, states=(3,), folds=3, pseudo_count=(1, 1))


def test_init_from_gives_trelms_bytes_and_no_pass_rewrites_the_file(tmp_path, words):
    strings, labels = words
    start = tmp_path / "start.txt"
    start.write_bytes(trelm_model_file(tmp_path, WORDS, "-s", 4, "-n", 64, "-e", "0.5"))
    unchanged = trelm.train(strings, labels, 4, 64, init_from=start, max_passes=0)
    assert unchanged.to_bytes() == start.read_bytes()
    expected = trelm_model_file(tmp_path, WORDS, "-s", 4, "-n", 64, "--init-from", start)
    models = trelm.train(strings, labels, 4, 64, init_from=str(start), threads=2)
    assert models.to_bytes() == expected
    assert models.settings["init_from"] == str(start)


def test_init_from_a_file_of_other_sizes_is_refused(tmp_path, words):
    strings, labels = words
    start = tmp_path / "start.txt"
    start.write_bytes(trelm_model_file(tmp_path, WORDS, "-s", 4, "-n", 64, "-e", "1e30"))
    with pytest.raises(ValueError, match="the record of class 1 has 4 states over 64 symbols; "
                                         "this run trains it with 5 states over 64 symbols"):
        trelm.train(strings, labels, 5, 64, init_from=start)
    with pytest.raises(trelm.FileError):
        trelm.train(strings, labels, 4, 64, init_from=tmp_path / "none.txt")


def test_models_of_several_sizes_score_as_trelm_score(tmp_path, words):
    strings, labels = words
    states = tmp_path / "states.txt"
    states.write_text("1 2\n4 7\n9 3\n")
    path = tmp_path / "mixed.txt"
    run(TRELM, "-s", 5, "-n", 64, "--states-file", states, WORDS, path)
    models = trelm.Models.load(path)
    assert list(models.states) == [2, 5, 5, 7, 5, 5, 5, 5, 3, 5]
    scores = models.score(strings[:20])
    listed = run(TRELM_SCORE, "-v", path, WORDS).stdout.decode().splitlines()
    rows = [line.split("\t") for line in listed if line.split("\t")[0].isdigit()][:20]
    assert np.allclose(scores, [[float(v) for v in row[4:]] for row in rows], atol=5e-7)
    assert (models.predict(strings[:20]) == [int(row[2]) for row in rows]).all()


def test_select_by_likelihood_is_trelm_selects(tmp_path, words):
    strings, labels = words
    chosen = tmp_path / "chosen.txt"
    done = run(TRELM_SELECT, "-s", "3,5", "-n", 64, "-k", 3, "--criterion", "likelihood",
               "-o", chosen, WORDS)
    selection = trelm.select(strings, labels, 64, states=(3, 5), folds=3,
                             criterion="likelihood")
    assert selection.models.to_bytes() == chosen.read_bytes()
    rows = [line.split() for line in done.stdout.decode().splitlines()
            if line[:6].strip().isdigit()]
    assert [float(row[-3]) for row in rows] == pytest.approx(list(selection.mean), abs=5e-5)
    assert (selection.mean < 0).all()
    with pytest.raises(ValueError, match="unknown criterion for criterion: 'recall'"):
        trelm.select(strings, labels, 64, states=(3,), folds=3, criterion="recall")
