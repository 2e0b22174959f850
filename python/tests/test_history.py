"""Each class's history is the -v -v table of trelm, as numbers."""

import numpy as np
import pytest

import trelm
from conftest import TRELM, WORDS, run


def verbose_tables(tmp_path, *options):
    """trelm -v -v: per class, the rows of its table as text pairs."""
    text = run(TRELM, "-v", "-v", *options, WORDS, tmp_path / "m.txt").stdout.decode()
    tables, rows = [], None
    for line in text.splitlines():
        if line == "----------\t--------":
            rows = []
        elif line.startswith("----- Finish training model: "):
            tables.append((int(line.split(": ")[1].split()[0]), rows))
            rows = None
        elif rows is not None and line:
            rows.append(tuple(line.split("\t")))
    return tables


def general(value):
    """A double as the table prints it: %g with 6 significant digits."""
    return f"{value:.6g}"


@pytest.mark.parametrize("options", [("-s", 5, "-n", 64), ("-s", 3, "-n", 64, "-e", "0.2"),
                                     ("-s", 7, "-n", 64, "-S", 11, "-i", 6)])
def test_history_is_the_verbose_table(tmp_path, words, options):
    strings, labels = words
    settings = dict(zip(options[0::2], options[1::2]))
    models = trelm.train(strings, labels, settings["-s"], settings["-n"],
                         seed=settings.get("-S", 9373), threshold=float(settings.get("-e", 0.01)),
                         only_class=settings.get("-i", 0))
    tables = verbose_tables(tmp_path, *options)
    assert [entry.label for entry in models.history] == [label for label, _ in tables]
    threshold = np.float32(settings.get("-e", 0.01))
    for entry, (_, rows) in zip(models.history, tables):
        assert entry.passes == len(rows) == entry.change.size == entry.log_likelihood.size
        assert [(general(a), general(b)) for a, b in zip(entry.log_likelihood, entry.change)] == rows
        assert entry.converged and entry.change[-1] <= threshold < entry.change[:-1].min()
        used = [s for s, label in zip(strings, labels) if label == entry.label and len(s) > settings["-s"]]
        assert entry.symbols == sum(len(s) for s in used)


def test_history_without_log_likelihoods_has_the_same_changes(words):
    strings, labels = words
    full = trelm.train(strings, labels, 4, 64, only_class=2)
    lean = trelm.train(strings, labels, 4, 64, only_class=2, log_likelihood=False)
    assert lean.to_bytes() == full.to_bytes()
    assert np.array_equal(lean.history[0].change, full.history[0].change)
    assert np.isnan(lean.history[0].log_likelihood).all()


def test_history_of_untrained_and_unconverged_classes(tmp_path):
    strings = [np.array([0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0])] * 3 + [np.array([1, 0])]
    with pytest.warns(trelm.TrelmWarning) as caught:
        models = trelm.train(strings, [1, 1, 1, 2], 3, 2, threshold=0, threads=1)
    assert [str(w.message) for w in caught] == [
        "Warning: model 1 stopped after 10000 passes without converging",
        "Warning: model 2 has no string longer than 3 symbols; writing its initial model"]
    first, second = models.history
    assert (first.passes, first.converged, first.change.size) == (10000, False, 10000)
    assert first.change[-1] > 0
    assert (second.passes, second.converged, second.change.size, second.symbols) == (0, False, 0, 0)
    models.save(tmp_path / "m.txt")
    assert trelm.Models.load(tmp_path / "m.txt").history is None
