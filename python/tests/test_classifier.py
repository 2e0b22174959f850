"""The classifier takes labels as scikit-learn users have them, gives the
models of trelm.train on the classes 1..K, and scores every string."""

import copy
import pickle

import numpy as np
import pytest

import trelm
from conftest import TRELM_SCORE, run, write_sequence_file


def test_parameters_round_trip():
    classifier = trelm.Classifier(states=4, symbols=64, seed=3)
    assert classifier.get_params() == {"states": 4, "symbols": 64, "seed": 3,
                                       "threshold": 0.01, "threads": None, "priors": "equal",
                                       "log_likelihood": False, "max_passes": 10000,
                                       "min_gain": None, "init": "random",
                                       "trained_only": False}
    assert classifier.set_params(states=7, threshold=0.5) is classifier
    assert classifier.get_params()["states"] == 7
    assert classifier.get_params(deep=False)["threshold"] == 0.5
    copy_ = trelm.Classifier(**classifier.get_params())
    assert copy_.get_params() == classifier.get_params()
    assert "states=7" in repr(classifier)
    with pytest.raises(ValueError, match="invalid parameter 'state'"):
        classifier.set_params(state=3)


def split(words):
    strings, labels = words
    return (strings[0::2], labels[0::2]), (strings[1::2], labels[1::2])


def test_fit_predict_score_match_train_and_trelm_score(tmp_path, words):
    (train_strings, train_labels), (test_strings, test_labels) = split(words)
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2)
    with pytest.raises(ValueError, match="not fitted"):
        classifier.predict(test_strings)
    assert classifier.fit(train_strings, train_labels) is classifier
    models = trelm.train(train_strings, train_labels, 3, 64, threshold=0.2)
    assert classifier.models_.to_bytes() == models.to_bytes()
    # Without the per-pass log-likelihoods by default; the passes are the same.
    assert np.isnan(classifier.models_.history[0].log_likelihood).all()
    assert np.array_equal(classifier.models_.history[0].change, models.history[0].change)
    assert classifier.classes_.tolist() == list(range(1, 11))
    predicted = classifier.predict(test_strings)
    assert np.array_equal(predicted, models.predict(test_strings))

    # trelm-score leaves a label without a model out of its accuracy; the
    # classifier counts that string as an error.
    test_labels = test_labels.copy()
    test_labels[0] = 12
    model_file = tmp_path / "m.txt"
    models.save(model_file)
    test_file = write_sequence_file(tmp_path / "t.seq", test_strings, test_labels)
    summary = run(TRELM_SCORE, model_file, test_file).stdout.decode().splitlines()[0]
    correct, labelled = summary.split(": ")[1].split(" labelled")[0].split(" of ")
    assert int(labelled) == len(test_strings) - 1
    assert classifier.score(test_strings, test_labels) == int(correct) / len(test_strings)
    assert classifier.score(test_strings[:3], [20, 30, 40]) == 0.0


NAMES = np.array(["zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                  "nine"])


@pytest.mark.parametrize("relabel", [
    pytest.param(lambda y: y - 1, id="0..9"),
    pytest.param(lambda y: 10 * y, id="10,20,..,100"),
    pytest.param(lambda y: -3 * y, id="negative"),
    pytest.param(lambda y: NAMES[y - 1], id="strings"),
    pytest.param(lambda y: NAMES[y - 1].astype(object), id="objects"),
    pytest.param(lambda y: (y - 5.5) / 2, id="floats"),
])
def test_any_labels_train_the_models_of_labels_1_to_k(words, relabel):
    (train_strings, train_labels), (test_strings, test_labels) = split(words)
    reference = trelm.Classifier(states=4, symbols=64, threshold=0.1).fit(train_strings,
                                                                         train_labels)
    y_train, y_test = relabel(train_labels), relabel(test_labels)
    classifier = trelm.Classifier(states=4, symbols=64, threshold=0.1).fit(train_strings, y_train)
    order = np.argsort(relabel(np.arange(1, 11)), kind="stable")
    assert classifier.classes_.tolist() == relabel(np.arange(1, 11))[order].tolist()
    assert len(classifier.models_) == 10
    assert classifier.models_.labels.tolist() == list(range(1, 11))
    # Class c is trained on the strings of the c-th label in sorted order.
    for c, original in enumerate(order):
        mine = classifier.models_.parameters(c)
        theirs = reference.models_.parameters(int(original))
        assert np.array_equal(mine.outputs, theirs.outputs)
    predicted = classifier.predict(test_strings)
    assert predicted.tolist() == relabel(reference.predict(test_strings)).tolist()
    assert classifier.score(test_strings, y_test) == reference.score(test_strings, test_labels)
    assert np.array_equal(classifier.decision_function(test_strings),
                          reference.decision_function(test_strings)[:, order])


def test_labels_are_checked():
    strings = [np.arange(8)] * 3
    with pytest.raises(ValueError, match="2 labels for 3 strings"):
        trelm.Classifier(3, 8).fit(strings, [1, 2])
    with pytest.raises(ValueError, match="1-D"):
        trelm.Classifier(3, 8).fit(strings, np.ones((3, 2)))
    with pytest.raises(ValueError, match="cannot be sorted"):
        trelm.Classifier(3, 8).fit(strings, np.array([1, "a", None], dtype=object))
    with pytest.raises(ValueError, match="priors must be one of"):
        trelm.Classifier(3, 8, priors="uniform").fit(strings, [1, 1, 2])
    # A column of labels is one label per string.
    assert trelm.Classifier(3, 8).fit(strings, [[5], [5], [7]]).classes_.tolist() == [5, 7]


def test_posteriors_follow_the_log_likelihoods(words):
    (train_strings, train_labels), (test_strings, _) = split(words)
    # Uneven classes, so that the training priors differ from equal ones.
    keep = (train_labels != 3) | (np.arange(train_labels.size) % 4 == 0)
    strings = [s for s, k in zip(train_strings, keep) if k]
    labels = train_labels[keep] * 7
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2).fit(strings, labels)
    scores = classifier.decision_function(test_strings)
    assert np.array_equal(scores, classifier.models_.score(test_strings))
    for priors in ("equal", "training"):
        classifier.set_params(priors=priors)
        counts = np.array([np.sum(labels == c) for c in classifier.classes_])
        weights = np.log(counts / counts.sum()) if priors == "training" else np.zeros(10)
        joint = scores + weights
        expected = joint - np.log(np.exp(joint - joint.max(1, keepdims=True)).sum(1,
                                  keepdims=True)) - joint.max(1, keepdims=True)
        log_proba = classifier.predict_log_proba(test_strings)
        proba = classifier.predict_proba(test_strings)
        assert np.allclose(log_proba, expected, rtol=0, atol=1e-9)
        assert np.allclose(proba.sum(axis=1), 1, rtol=0, atol=1e-12)
        assert np.array_equal(classifier.classes_[proba.argmax(axis=1)],
                              classifier.predict(test_strings))
    # Ambiguous strings follow the priors: the empty string scores 0 under
    # every class.
    assert classifier.predict([np.array([], dtype=np.int16)]).tolist() == [7 * counts.argmax() + 7]
    classifier.set_params(priors="equal")
    assert classifier.predict([np.array([], dtype=np.int16)]).tolist() == [7]
    assert np.allclose(classifier.predict_proba([np.array([], dtype=np.int16)]), 0.1)


def test_a_fitted_classifier_pickles_and_copies_exactly(words, tmp_path):
    joblib = pytest.importorskip("joblib")
    (train_strings, train_labels), (test_strings, test_labels) = split(words)
    classifier = trelm.Classifier(states=4, symbols=64, threshold=0.1, priors="training")
    classifier.fit(train_strings, NAMES[train_labels - 1])
    joblib.dump(classifier, tmp_path / "c.joblib")
    for restored in (pickle.loads(pickle.dumps(classifier)), copy.deepcopy(classifier),
                     joblib.load(tmp_path / "c.joblib")):
        assert restored is not classifier and restored.get_params() == classifier.get_params()
        assert restored.classes_.tolist() == classifier.classes_.tolist()
        assert restored.models_.to_bytes() == classifier.models_.to_bytes()
        assert np.array_equal(restored.decision_function(test_strings),
                              classifier.decision_function(test_strings))
        assert np.array_equal(restored.predict_proba(test_strings),
                              classifier.predict_proba(test_strings))
        assert np.array_equal(restored.predict(test_strings), classifier.predict(test_strings))
    # An unfitted one pickles with its parameters.
    fresh = pickle.loads(pickle.dumps(trelm.Classifier(states=9, priors="training")))
    assert fresh.get_params()["states"] == 9 and not hasattr(fresh, "models_")


@pytest.mark.parametrize("options", [{"init": "segmental"}, {"max_passes": 3},
                                     {"min_gain": 1e-3}, {"trained_only": True}])
def test_training_options_reach_the_models(words, options):
    (train_strings, train_labels), (test_strings, _) = split(words)
    classifier = trelm.Classifier(states=4, symbols=64, threshold=0.05, **options)
    classifier.fit(train_strings, train_labels - 1)
    models = trelm.train(train_strings, train_labels, 4, 64, threshold=0.05, **options)
    assert classifier.models_.to_bytes() == models.to_bytes()
    assert classifier.models_.settings == models.settings
    assert np.array_equal(classifier.decision_function(test_strings), models.score(test_strings))


def test_a_class_without_a_model_is_never_predicted(words):
    (train_strings, train_labels), (test_strings, _) = split(words)
    # Class "b" has strings no longer than the states: with trained_only it
    # gets no record.
    strings = train_strings + [np.array([1, 2, 3]), np.array([4, 5])]
    labels = np.concatenate([np.where(train_labels < 6, "a", "c"), ["b", "b"]])
    for priors in ("equal", "training"):
        classifier = trelm.Classifier(states=4, symbols=64, threshold=0.1, trained_only=True,
                                      priors=priors).fit(strings, labels)
        assert classifier.classes_.tolist() == ["a", "b", "c"]
        assert classifier.models_.labels.tolist() == [1, 3]
        scores = classifier.decision_function(test_strings)
        assert np.isneginf(scores[:, 1]).all()
        assert np.array_equal(scores[:, [0, 2]], classifier.models_.score(test_strings))
        proba = classifier.predict_proba(test_strings)
        assert (proba[:, 1] == 0).all() and np.allclose(proba.sum(axis=1), 1)
        assert "b" not in classifier.predict(test_strings).tolist()
