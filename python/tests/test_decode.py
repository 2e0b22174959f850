"""Models.decode gives trelm-align's best state paths."""

import numpy as np
import pytest

import trelm
from conftest import TRELM_ALIGN, run, write_sequence_file


def runs(path):
    """trelm-align's runs field: the symbols each state emitted."""
    parts = []
    for state in np.unique(path.states):
        where = np.flatnonzero(path.states == state)
        parts.append(f"{state}:{where[0]}-{where[-1]}")
    return " ".join(parts)


def as_fields(path, labels):
    if path.record < 0:
        return [str(path.string + 1), str(labels[path.string]), "-", "-", "-", "-", "-"]
    fields = [str(path.string + 1), str(labels[path.string]), str(path.label),
              str(path.record + 1), f"{path.log_probability:.6f}"]
    if path.states.size == 0:
        return fields + ["-", "-"]
    return fields + [runs(path), "".join("f" if f else "s" for f in path.forward)]


@pytest.mark.parametrize("recognised", [False, True])
def test_paths_are_trelm_aligns(tmp_path, words, recognised):
    strings, labels = words
    first = trelm.train(strings[0::2], labels[0::2], 4, 64, threshold=0.1)
    second = trelm.train(strings[0::2], labels[0::2], 4, 64, seed=5, threshold=0.1,
                         only_class=3)
    path = tmp_path / "models.txt"
    path.write_bytes(first.to_bytes() + second.to_bytes())  # class 3 has two records
    models = trelm.Models.load(path)
    test_strings = strings[1::2][:40] + [np.array([], dtype=np.int16), np.array([5, 6, 7])]
    test_labels = np.concatenate([labels[1::2][:40], [3, 0]])
    test_labels[1] = 12  # no model
    test_file = write_sequence_file(tmp_path / "test.seq", test_strings, test_labels)
    options = ["-r"] if recognised else []
    expected = [line.split("\t") for line in
                run(TRELM_ALIGN, *options, path, test_file).stdout.decode().splitlines()]
    paths = models.decode(test_strings, None if recognised else test_labels, threads=3)
    assert [as_fields(p, test_labels) for p in paths] == expected
    # A string of class 3 has a path under each of its two records.
    threes = [p.record for p in paths if p.label == 3]
    assert threes == [2, 10] * (len(threes) // 2) and (recognised or threes)
    for p in paths:
        if p.record >= 0 and p.states.size:
            assert p.states[0] == 0 and np.all(np.diff(p.states) == p.forward[:-1])
            # A path's probability never exceeds the record's score.
            score = models.score_records([test_strings[p.string]])[0, p.record]
            assert p.log_probability <= score
