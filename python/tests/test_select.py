"""Selection gives trelm-select's table, choice and model file."""

import numpy as np
import pytest

import trelm
from conftest import TRELM_SELECT, run, write_sequence_file


def select_output(*args):
    """trelm-select's table rows (without the seconds) and its choice line."""
    text = run(TRELM_SELECT, *args).stdout.decode().splitlines()
    start = next(i for i, line in enumerate(text) if line.startswith("states"))
    rows = [line.split()[:-1] for line in text[start + 1:] if line[:1] == " "]
    chosen = next(line for line in text if line.startswith("chosen:"))
    return rows, chosen


@pytest.mark.parametrize("states,sizes,folds,seed", [((2, 3, 5), (1, 2), 3, 9373),
                                                     ((4, 2), (3,), 4, 12)])
def test_table_choice_and_models_are_trelm_selects(tmp_path, short_set, states, sizes, folds,
                                                   seed):
    path, strings, labels = short_set
    out = tmp_path / "chosen.txt"
    rows, chosen = select_output("-s", ",".join(map(str, states)), "-r", ",".join(map(str, sizes)),
                                 "-n", 24, "-k", folds, "-S", seed, "-e", "0.001", "-o", out, path)
    table = trelm.select(strings, labels, 24, states=states, ensembles=sizes, folds=folds,
                         seed=seed, threshold=0.001)
    mine = [[str(s), str(k), *(f"{a:.2f}" for a in accuracy), f"{m:.2f}", f"{d:.2f}"]
            for s, k, accuracy, m, d in zip(table.states, table.ensemble, table.fold_accuracy,
                                            table.mean, table.std)]
    assert mine == rows
    assert chosen.startswith(f"chosen: {table.chosen_states} states, ensemble of "
                             f"{table.chosen_ensemble} ")
    assert table.models.to_bytes() == out.read_bytes()
    assert table.fold_accuracy.shape == (len(states) * len(sizes), folds)
    assert (table.seconds >= 0).all()
    # The j-th string of each class goes to fold j mod k.
    for label in np.unique(labels):
        members = np.flatnonzero(labels == label)
        assert table.fold_of[members].tolist() == [j % folds for j in range(members.size)]


def test_selection_does_not_depend_on_the_threads(short_set):
    _, strings, labels = short_set
    runs = [trelm.select(strings, labels, 24, states=(2, 4), ensembles=(1, 2), folds=3,
                         threads=t) for t in (1, 4, 15)]
    for other in runs[1:]:
        assert np.array_equal(other.fold_accuracy, runs[0].fold_accuracy)
        assert np.array_equal(other.std, runs[0].std)
        assert other.chosen == runs[0].chosen
        assert other.models.to_bytes() == runs[0].models.to_bytes()
    lean = trelm.select(strings, labels, 24, states=(2, 4), ensembles=(1, 2), folds=3,
                        train_chosen=False)
    assert lean.models is None and np.array_equal(lean.mean, runs[0].mean)


def test_refusals_have_trelm_selects_messages(tmp_path, short_set):
    path, strings, labels = short_set
    cases = [
        (dict(folds=13), "class 1 has 12 strings, fewer than the 13 folds", ["-k", 13]),
        (dict(symbols=20), "A symbol is larger than the max_symbols", ["-n", 20]),
    ]
    for options, message, args in cases:
        done = run(TRELM_SELECT, "-s", 3, *args, *([] if "symbols" in options else ["-n", 24]),
                   path, check=False)
        settings = {"symbols": 24, **options}
        with pytest.raises(ValueError) as raised:
            trelm.select(strings, labels, states=(3,), **settings)
        assert str(raised.value) == message
        assert done.returncode == raised.value.status == 1
        assert done.stderr.decode().splitlines()[-1] == message
    with pytest.raises(ValueError, match="nothing to select"):
        trelm.select(strings, np.zeros_like(labels), 24, states=(3,))
    with pytest.raises(ValueError, match="bad number of folds"):
        trelm.select(strings, labels, 24, folds=1)
    with pytest.raises(ValueError, match="bad list of states"):
        trelm.select(strings, labels, 24, states=(0, 3))
    # A value twice is refused, as trelm-select refuses -s 3,3.
    with pytest.raises(ValueError, match=r"bad list of states: \[3, 3\]"):
        trelm.select(strings, labels, 24, states=(3, 3))
    with pytest.raises(ValueError, match=r"bad list of ensemble sizes: \[1, 2, 1\]"):
        trelm.select(strings, labels, 24, states=(3,), ensembles=(1, 2, 1))
    with pytest.raises(ValueError, match="beyond the largest int"):
        trelm.select(strings, labels, 24, ensembles=(3,), seed=2**31 - 2)
    assert trelm.select(strings, labels, 24, states=(3,), folds=3).models is not None
