"""The classifier follows the fit/predict/score conventions and gives the
models of trelm.train."""

import numpy as np
import pytest

import trelm
from conftest import TRELM_SCORE, run, write_sequence_file


def test_parameters_round_trip():
    classifier = trelm.Classifier(states=4, symbols=64, seed=3)
    assert classifier.get_params() == {"states": 4, "symbols": 64, "seed": 3,
                                       "threshold": 0.01, "threads": None}
    assert classifier.set_params(states=7, threshold=0.5) is classifier
    assert classifier.get_params()["states"] == 7
    assert classifier.get_params(deep=False)["threshold"] == 0.5
    copy = trelm.Classifier(**classifier.get_params())
    assert copy.get_params() == classifier.get_params()
    assert "states=7" in repr(classifier)
    with pytest.raises(ValueError, match="invalid parameter 'state'"):
        classifier.set_params(state=3)


def test_fit_predict_score_match_train_and_trelm_score(tmp_path, words):
    strings, labels = words
    train_strings, train_labels = strings[0::2], labels[0::2]
    test_strings, test_labels = strings[1::2], labels[1::2]
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2)
    with pytest.raises(ValueError, match="not fitted"):
        classifier.predict(test_strings)
    assert classifier.fit(train_strings, train_labels) is classifier
    models = trelm.train(train_strings, train_labels, 3, 64, threshold=0.2)
    assert classifier.models_.to_bytes() == models.to_bytes()
    assert classifier.classes_.tolist() == list(range(1, 11))
    predicted = classifier.predict(test_strings)
    assert np.array_equal(predicted, models.predict(test_strings))

    # Accuracy as trelm-score counts it, on a test set where one string's
    # label has no model (left out of the accuracy).
    test_labels = test_labels.copy()
    test_labels[0] = 12
    model_file = tmp_path / "m.txt"
    models.save(model_file)
    test_file = write_sequence_file(tmp_path / "t.seq", test_strings, test_labels)
    summary = run(TRELM_SCORE, model_file, test_file).stdout.decode().splitlines()[0]
    correct, labelled = summary.split(": ")[1].split(" labelled")[0].split(" of ")
    assert classifier.score(test_strings, test_labels) == pytest.approx(int(correct) / int(labelled))
    assert int(labelled) == len(test_strings) - 1
    assert np.isnan(classifier.score(test_strings[:3], [20, 30, 40]))
