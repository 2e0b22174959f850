"""A scikit-learn user's script: cloning, cross-validation, grid search on
two processes, labels of any kind, pickling and posteriors."""

import pickle

import numpy as np
import pytest

import trelm
from conftest import left_to_right_strings

sklearn = pytest.importorskip("sklearn", reason="scikit-learn is not installed "
                              "(Debian: python3-sklearn); the scikit-learn script is skipped")
from sklearn.base import clone  # noqa: E402
from sklearn.model_selection import GridSearchCV, cross_val_score  # noqa: E402

CLASSES = 6
WORDS = np.array(["zero", "one", "two", "three", "four", "five"])


@pytest.fixture(scope="module")
def generated():
    strings, labels = left_to_right_strings(11, CLASSES, 40, 16, 8, 40)
    half = len(strings) // 2
    return (strings[:half], labels[:half]), (strings[half:], labels[half:])


def test_labels_of_any_kind_give_the_accuracy_of_1_to_k(generated):
    (train_strings, train_labels), (test_strings, test_labels) = generated
    base = trelm.Classifier(states=4, symbols=16, threads=2)
    reference = clone(base).fit(train_strings, train_labels).score(test_strings, test_labels)
    assert 0.5 < reference < 1
    for relabel in (lambda y: y - 1, lambda y: 10 * y, lambda y: WORDS[y - 1]):
        fitted = clone(base).fit(train_strings, relabel(train_labels))
        assert fitted.score(test_strings, relabel(test_labels)) == reference
        scores = cross_val_score(clone(base), train_strings, relabel(train_labels), cv=3)
        assert scores.shape == (3,) and (scores > 0.5).all()


def test_grid_search_on_two_processes(generated):
    (train_strings, train_labels), (test_strings, test_labels) = generated
    grid = {"states": [3, 5], "init": ["random", "segmental"]}
    search = GridSearchCV(trelm.Classifier(symbols=16, threads=1), grid, cv=3, n_jobs=2)
    search.fit(train_strings, WORDS[train_labels - 1])
    assert len(search.cv_results_["params"]) == 4
    serial = GridSearchCV(trelm.Classifier(symbols=16, threads=1), grid, cv=3, n_jobs=1)
    serial.fit(train_strings, WORDS[train_labels - 1])
    assert np.array_equal(search.cv_results_["mean_test_score"],
                          serial.cv_results_["mean_test_score"])
    best = search.best_estimator_
    assert best.get_params()["states"] == search.best_params_["states"]
    assert search.score(test_strings, WORDS[test_labels - 1]) == best.score(
        test_strings, WORDS[test_labels - 1])


def test_pickle_round_trip_and_posteriors(generated):
    (train_strings, train_labels), (test_strings, _) = generated
    fitted = trelm.Classifier(states=4, symbols=16).fit(train_strings, 10 * train_labels)
    restored = pickle.loads(pickle.dumps(fitted))
    assert np.array_equal(restored.predict(test_strings), fitted.predict(test_strings))
    assert np.array_equal(restored.decision_function(test_strings),
                          fitted.decision_function(test_strings))
    proba = fitted.predict_proba(test_strings)
    assert proba.shape == (len(test_strings), CLASSES)
    assert np.allclose(proba.sum(axis=1), 1, rtol=0, atol=1e-12)
    assert np.array_equal(fitted.classes_[proba.argmax(axis=1)], fitted.predict(test_strings))
