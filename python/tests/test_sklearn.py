"""A scikit-learn user's script: cloning, cross-validation, grid search on
two processes, labels of any kind, pickling and posteriors; the
meta-estimators and scikit-learn's own estimator checks."""

import functools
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


# --- scikit-learn sees a classifier -------------------------------------

from sklearn.base import is_classifier  # noqa: E402
from sklearn.calibration import CalibratedClassifierCV  # noqa: E402
from sklearn.ensemble import VotingClassifier  # noqa: E402
from sklearn.exceptions import NotFittedError  # noqa: E402
from sklearn.model_selection import StratifiedKFold  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402


@pytest.fixture(scope="module")
def class_sorted():
    """Strings sorted by class, as most data sets come."""
    strings, labels = left_to_right_strings(5, 3, 30, 16, 10, 40)
    order = np.argsort(labels, kind="stable")
    return [strings[i] for i in order], WORDS[labels[order] - 1]


def test_scikit_learn_sees_a_classifier():
    assert is_classifier(trelm.Classifier())
    assert trelm.Classifier()._get_tags()["requires_y"]
    with pytest.raises(NotFittedError, match="not fitted"):
        trelm.Classifier().predict([np.arange(3)])


def test_integer_cv_is_stratified_on_class_sorted_data(class_sorted):
    strings, labels = class_sorted
    base = trelm.Classifier(states=4, symbols=16, threads=2)
    scores = cross_val_score(base, strings, labels, cv=3)
    stratified = cross_val_score(base, strings, labels, cv=StratifiedKFold(3))
    assert np.array_equal(scores, stratified)
    assert (scores > 0.8).all()
    search = GridSearchCV(base, {"states": [3, 4]}, cv=3).fit(strings, labels)
    assert search.best_score_ > 0.8
    assert search.best_score_ == max(cross_val_score(clone(base).set_params(states=s), strings,
                                                     labels, cv=StratifiedKFold(3)).mean()
                                     for s in (3, 4))


def test_voting_and_pipeline_take_it(class_sorted):
    strings, labels = class_sorted
    train, test = slice(0, None, 2), slice(1, None, 2)
    members = [("four", trelm.Classifier(states=4, symbols=16, threads=1)),
               ("six", trelm.Classifier(states=6, symbols=16, seed=11, threads=1))]
    for voting in ("hard", "soft"):
        vote = VotingClassifier(members, voting=voting).fit(strings[train], labels[train])
        assert vote.score(strings[test], labels[test]) > 0.8
        assert set(vote.predict(strings[test])) <= set(labels)
    soft = VotingClassifier(members, voting="soft").fit(strings[train], labels[train])
    one = clone(members[0][1]).fit(strings[train], labels[train])
    two = clone(members[1][1]).fit(strings[train], labels[train])
    mean = (one.predict_proba(strings[test]) + two.predict_proba(strings[test])) / 2
    assert np.allclose(soft.predict_proba(strings[test]), mean, rtol=0, atol=1e-12)
    pipe = Pipeline([("hmm", trelm.Classifier(states=4, symbols=16, threads=1))])
    pipe.fit(strings[train], labels[train])
    assert is_classifier(pipe)
    assert np.array_equal(pipe.predict(strings[test]), one.predict(strings[test]))


@pytest.mark.parametrize("classes", [2, 3])
def test_calibrated_classifier(classes):
    strings, labels = left_to_right_strings(3, classes, 30, 16, 10, 40)
    order = np.argsort(labels, kind="stable")
    strings, labels = [strings[i] for i in order], labels[order]
    base = trelm.Classifier(states=4, symbols=16, threads=1)
    calibrated = CalibratedClassifierCV(base, cv=3).fit(strings[0::2], labels[0::2])
    proba = calibrated.predict_proba(strings[1::2])
    assert proba.shape == (len(strings[1::2]), classes)
    assert np.allclose(proba.sum(axis=1), 1)
    assert calibrated.score(strings[1::2], labels[1::2]) > 0.8


def test_binary_decision_function_is_the_log_likelihood_ratio():
    strings, labels = left_to_right_strings(3, 2, 20, 16, 10, 40)
    fitted = trelm.Classifier(states=4, symbols=16).fit(strings, labels)
    both = fitted.log_likelihoods(strings)
    assert both.shape == (len(strings), 2)
    decision = fitted.decision_function(X=strings)
    assert np.array_equal(decision, both[:, 1] - both[:, 0])
    assert np.array_equal(fitted.classes_[(decision > 0).astype(int)], fitted.predict(strings))


def test_sample_weight_counts_a_string_as_copies_of_it():
    strings, labels = left_to_right_strings(9, 3, 12, 16, 10, 30)
    base = trelm.Classifier(states=3, symbols=16, threads=2)
    plain = clone(base).fit(strings, labels).models_.to_bytes()
    ones = clone(base).fit(strings, labels, sample_weight=np.ones(len(strings)))
    assert ones.models_.to_bytes() == plain
    weights = np.arange(len(strings)) % 3
    weighted = clone(base).fit(X=strings, y=labels, sample_weight=weights.astype(float))
    copies = [s for s, w in zip(strings, weights) for _ in range(w)]
    repeated = clone(base).fit(copies, np.repeat(labels, weights))
    assert weighted.models_.to_bytes() == repeated.models_.to_bytes()
    for bad in ([0.5] * len(strings), [-1] * len(strings), [np.nan] * len(strings)):
        with pytest.raises(ValueError, match="whole numbers of 0 or more"):
            clone(base).fit(strings, labels, sample_weight=bad)
    with pytest.raises(ValueError, match="3 weights for 36 strings"):
        clone(base).fit(strings, labels, sample_weight=[1, 1, 1])
    # score weighs each string's hit by any weight.
    hits = ones.predict(strings) == labels
    assert ones.score(strings, labels, sample_weight=weights) == np.average(hits,
                                                                             weights=weights)


# The checks that cannot apply to strings of symbols (the reasons are in
# trelm._classifier._UNSUITED_CHECKS and docs/python.md).
SKIPPED_CHECKS = {
    "check_estimators_dtypes", "check_sample_weights_not_overwritten",
    "check_sample_weights_invariance", "check_dtype_object", "check_classifiers_one_label",
    "check_classifiers_one_label_sample_weights", "check_decision_proba_consistency",
    "check_estimators_nan_inf", "check_estimators_empty_data_messages", "check_classifiers_train",
    "check_n_features_in", "check_classifiers_regression_target",
}


def test_check_estimator_passes_every_check_that_applies():
    """scikit-learn's own checks (those of scikit-learn 1.2): every one
    passes but SKIPPED_CHECKS, each skipped with its reason (and those
    that need pandas when it is not installed)."""
    from unittest import SkipTest

    from sklearn.utils.estimator_checks import check_estimator

    from trelm._classifier import _UNSUITED_CHECKS

    ran, skipped = set(), set()
    for estimator, check in check_estimator(trelm.Classifier(states=1, symbols=64, threads=1),
                                            generate_only=True):
        inner = check
        while isinstance(inner, functools.partial) or hasattr(inner, "__wrapped__"):
            inner = inner.func if isinstance(inner, functools.partial) else inner.__wrapped__
        name = inner.__name__
        try:
            check(estimator)
            ran.add(name)
        except SkipTest as reason:
            skipped.add(name)
            assert "pandas" in str(reason) or "Skipping" in str(reason)
    assert set(_UNSUITED_CHECKS) == SKIPPED_CHECKS
    for name, reason in _UNSUITED_CHECKS.items():
        assert name in skipped, f"{name} is listed as unsuited but did not run as skipped"
        assert reason
    assert len(ran) > 25
    assert not set(_UNSUITED_CHECKS) & ran
