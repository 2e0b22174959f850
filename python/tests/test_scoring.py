"""Scores and recognised classes are trelm-score's."""

import numpy as np
import pytest

import trelm
from conftest import TRELM_SCORE, WORDS, run, trelm_model_file, write_sequence_file


def score_listing(model_file, test_file):
    """trelm-score -v: per string its true label, recognised label, best
    score and every class's score, as text."""
    text = run(TRELM_SCORE, "-v", model_file, test_file).stdout.decode()
    rows = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) < 4 or not fields[0].isdigit():
            continue
        rows.append(fields)
    return rows


def split_words(words):
    strings, labels = words
    train = (strings[0::2], labels[0::2])
    test = (strings[1::2], labels[1::2])
    return train, test


@pytest.mark.parametrize("states,threshold", [(5, 0.01), (3, 0.1), (7, 1e30)])
def test_scores_and_predictions_match_trelm_score(tmp_path, words, states, threshold):
    (train_strings, train_labels), (test_strings, test_labels) = split_words(words)
    models = trelm.train(train_strings, train_labels, states, 64, threshold=threshold)
    model_file = tmp_path / "models.txt"
    models.save(model_file)
    test_file = write_sequence_file(tmp_path / "test.seq", test_strings, test_labels)
    rows = score_listing(model_file, test_file)
    scores = models.score(test_strings)
    predicted = models.predict(test_strings)
    assert scores.dtype == np.float64
    assert scores.shape == (len(test_strings), len(models)) == (len(rows), len(rows[0]) - 4)
    for s, fields in enumerate(rows):
        assert int(fields[1]) == test_labels[s]
        assert int(fields[2]) == predicted[s]
        assert fields[3] == f"{scores[s].max():.6f}"
        assert fields[4:] == [f"{v:.6f}" for v in scores[s]]
    # The same bytes read back give the same doubles.
    loaded = trelm.Models.load(model_file)
    assert np.array_equal(loaded.score(test_strings), scores)
    assert loaded.to_bytes() == models.to_bytes()


def test_flat_strings_score_like_a_list(words):
    strings, labels = words
    models = trelm.train(strings, labels, 4, 64, threshold=0.1)
    flat = np.concatenate(strings)
    lengths = [len(s) for s in strings]
    assert np.array_equal(models.score(flat, lengths=lengths), models.score(strings))


def test_ties_go_to_the_earlier_class(tmp_path):
    # Records of identical parameters score every string the same: the
    # class of the first wins, as in trelm-score.
    record = ("Model_ID: {id} States: 1 Symbols: 2\n"
              "0.50000000000000 0.50000000000000 0.50000000000000 \n"
              "0.00000100000000 0.50000000000000 0.50000000000000 \n\n")
    path = tmp_path / "tie.txt"
    path.write_text(record.format(id=3) + record.format(id=2) + record.format(id=1))
    models = trelm.Models.load(path)
    strings = [np.array([0, 1, 1]), np.array([1])]
    scores = models.score(strings)
    assert (scores == scores[:, :1]).all()
    assert models.labels.tolist() == [3, 2, 1]
    assert models.predict(strings).tolist() == [3, 3]
    test_file = write_sequence_file(tmp_path / "t.seq", strings, [2, 1])
    rows = score_listing(path, test_file)
    assert [int(r[2]) for r in rows] == [3, 3]


def test_load_reads_what_trelm_score_reads(tmp_path, words):
    strings, labels = words
    model_bytes = trelm_model_file(tmp_path, WORDS, "-s", 4, "-n", 64, "-e", "0.1", "-i", 2)
    path = tmp_path / "m.txt"
    # Blank lines may stand between records.
    path.write_bytes(b"\n  \n" + model_bytes + b"\n")
    models = trelm.Models.load(path)
    assert models.record_labels.tolist() == [2]
    transitions, outputs = models.parameters(0)
    assert transitions.shape == (4, 2) and outputs.shape == (4, 2, 64)
    first_state = model_bytes.decode().splitlines()[1].split()
    assert transitions[0, 0] == float(first_state[0])
    assert outputs[0, 0].tolist() == [float(v) for v in first_state[1:]]
    assert np.allclose(outputs[:3].sum(axis=2), 1, atol=1e-4)


def test_ensembles_sum_their_records_in_file_order(tmp_path, words):
    (train_strings, train_labels), (test_strings, test_labels) = split_words(words)
    seeds = [trelm.train(train_strings, train_labels, 4, 64, seed=s, threshold=0.1)
             for s in (1, 2, 3)]
    path = tmp_path / "ensemble.txt"
    path.write_bytes(b"".join(m.to_bytes() for m in seeds))
    ensemble = trelm.Models.load(path)
    assert len(ensemble) == 30 and ensemble.labels.tolist() == list(range(1, 11))
    records = ensemble.score_records(test_strings)
    singles = [m.score(test_strings) for m in seeds]
    assert np.array_equal(records, np.hstack(singles))
    # The sum in file order: seed 1, then 2, then 3.
    assert np.array_equal(ensemble.score(test_strings), (singles[0] + singles[1]) + singles[2])
    test_file = write_sequence_file(tmp_path / "test.seq", test_strings, test_labels)
    rows = score_listing(path, test_file)
    scores = ensemble.score(test_strings)
    predicted = ensemble.predict(test_strings)
    for s, fields in enumerate(rows):
        assert int(fields[2]) == predicted[s]
        assert fields[4:] == [f"{v:.6f}" for v in scores[s]]


def test_scores_do_not_depend_on_the_threads(words):
    strings, labels = words
    models = trelm.train(strings, labels, 6, 64, threshold=0.05)
    reference = models.score(strings, threads=1)
    records = models.score_records(strings, threads=1)
    for threads in (2, 5, 15, 64):
        assert np.array_equal(models.score(strings, threads=threads), reference)
        assert np.array_equal(models.score_records(strings, threads=threads), records)
        assert np.array_equal(models.predict(strings, threads=threads), models.predict(strings))
    with pytest.raises(ValueError, match="threads must be a whole number"):
        models.score(strings, threads=0)


def test_model_and_sequence_files_from_pipes(tmp_path, words):
    # trelm-score reads its files in one pass, so a FIFO will do; so does
    # the module.
    import os
    import threading

    strings, labels = words
    models = trelm.train(strings, labels, 4, 64, threshold=0.1, only_class=5)
    sequence_text = tmp_path / "words.seq"
    write_sequence_file(sequence_text, strings[:30], labels[:30])

    def through_fifo(name, data, read):
        fifo = tmp_path / name
        os.mkfifo(fifo)
        writer = threading.Thread(target=fifo.write_bytes, args=(data,))
        writer.start()
        try:
            return read(fifo)
        finally:
            writer.join()

    loaded = through_fifo("models.fifo", models.to_bytes(), trelm.Models.load)
    assert loaded.to_bytes() == models.to_bytes()
    read_strings, read_labels = through_fifo("words.fifo", sequence_text.read_bytes(),
                                             trelm.read_sequence_file)
    assert [s.tolist() for s in read_strings] == [s.tolist() for s in strings[:30]]
    assert np.array_equal(read_labels, labels[:30])
    assert np.array_equal(loaded.score(read_strings), models.score(strings[:30]))


def test_posteriors_are_trelm_scores(tmp_path, words):
    (train_strings, train_labels), (test_strings, test_labels) = split_words(words)
    models = trelm.train(train_strings, train_labels, 3, 64, threshold=0.2)
    model_file = tmp_path / "models.txt"
    models.save(model_file)
    test_file = write_sequence_file(tmp_path / "test.seq", test_strings[:60], test_labels[:60])
    text = run(TRELM_SCORE, "--posteriors", "--format", "tsv", model_file,
               test_file).stdout.decode()
    rows = [line.split("\t") for line in text.splitlines()[1:61]]
    posteriors = models.posteriors(test_strings[:60])
    assert posteriors.shape == (60, 10) == (len(rows), len(rows[0]) - 4)
    for fields, row in zip(rows, posteriors):
        assert fields[4:] == [f"{p:.6g}" for p in row]
    # The classifier's equal-prior posteriors are the same doubles.
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2)
    classifier.fit(train_strings, train_labels)
    assert np.array_equal(classifier.predict_proba(test_strings[:60]), posteriors)
    # A class that scores NaN has a posterior of NaN in the program's sense;
    # the others are unchanged.
    scores = models.score(test_strings[:2])
    scores[0, 3] = np.nan
    scores[1, :] = np.nan
    raw = trelm._trelm.class_posteriors(scores)
    assert np.isnan(raw[0, 3]) and np.isnan(raw[1]).all()
    without = trelm._trelm.class_posteriors(np.delete(scores[:1], 3, axis=1))[0]
    assert np.array_equal(np.delete(raw[0], 3), without)
