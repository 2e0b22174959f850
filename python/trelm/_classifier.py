"""A classifier with the conventions of scikit-learn (which it does not
need): labels of any kind, fit/predict/score, class posteriors, cloning
through get_params and pickling."""

import numpy as np

from . import _trelm
from ._models import train

_PARAMETERS = ("states", "symbols", "seed", "threshold", "threads", "priors", "log_likelihood",
               "max_passes", "min_gain", "init", "trained_only")
_PRIORS = ("equal", "training")


def _label_array(labels, count):
    """The labels as a 1-D array of `count` values (a column is taken as
    one)."""
    labels = np.asarray(labels)
    if labels.ndim == 2 and labels.shape[1] == 1:
        labels = labels[:, 0]
    if labels.ndim != 1:
        raise ValueError(f"the labels must be a 1-D array, not of shape {labels.shape}")
    if labels.shape[0] != count:
        raise ValueError(f"{labels.shape[0]} labels for {count} strings")
    return labels


def _string_count(strings, lengths):
    return len(lengths) if lengths is not None else len(strings)


class Classifier:
    """One trelm model per class, for labels as scikit-learn users have
    them: integers of any value, strings, any values numpy can sort.

    ``fit(strings, labels)`` maps the distinct labels, sorted (they are
    ``classes_``), to the classes 1..K that trelm trains, so that every
    class has strings. ``predict`` returns the labels of ``classes_``.
    ``priors`` is "equal" (trelm-score's rule: the highest log-likelihood,
    the earlier class on a tie) or "training" (each class weighted by its
    share of the training strings); it rules ``predict``, ``predict_proba``
    and ``predict_log_proba``. Other parameters as for trelm.train;
    ``threads`` does not change the models; ``max_passes``, ``min_gain``,
    ``init`` ("random" or "segmental") and ``trained_only`` (a class
    without a string longer than ``states`` gets no model and is never
    predicted) are trelm's options. ``log_likelihood=True`` records each
    pass's log-likelihood in ``models_.history`` (for plot_history), at the
    cost of one more forward pass per pass.
    """

    def __init__(self, states=6, symbols=32, seed=9373, threshold=0.01, threads=None,
                 priors="equal", log_likelihood=False, max_passes=10000, min_gain=None,
                 init="random", trained_only=False):
        self.states = states
        self.symbols = symbols
        self.seed = seed
        self.threshold = threshold
        self.threads = threads
        self.priors = priors
        self.log_likelihood = log_likelihood
        self.max_passes = max_passes
        self.min_gain = min_gain
        self.init = init
        self.trained_only = trained_only

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in _PARAMETERS}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in _PARAMETERS:
                raise ValueError(f"invalid parameter {name!r} for Classifier")
            setattr(self, name, value)
        return self

    def __repr__(self):
        settings = ", ".join(f"{name}={getattr(self, name)!r}" for name in _PARAMETERS)
        return f"Classifier({settings})"

    def fit(self, strings, labels, lengths=None):
        """Trains one model per distinct label; returns self."""
        if self.priors not in _PRIORS:
            raise ValueError(f"priors must be one of {_PRIORS}, not {self.priors!r}")
        if lengths is None and not isinstance(strings, (list, tuple, np.ndarray)):
            strings = list(strings)
        labels = _label_array(labels, _string_count(strings, lengths))
        try:
            classes, index = np.unique(labels, return_inverse=True)
        except TypeError as error:
            raise ValueError(f"the labels cannot be sorted: {error}") from None
        if classes.size == 0:
            raise ValueError("no string to train on")
        models = train(strings, (index + 1).astype(np.int32), self.states, self.symbols,
                       seed=self.seed, threshold=self.threshold, threads=self.threads,
                       lengths=lengths, log_likelihood=bool(self.log_likelihood),
                       max_passes=self.max_passes, min_gain=self.min_gain, init=self.init,
                       trained_only=self.trained_only)
        self.models_ = models
        self.classes_ = classes
        self.class_count_ = np.bincount(index, minlength=classes.size)
        return self

    def _fitted(self):
        if not hasattr(self, "models_"):
            raise ValueError("this Classifier is not fitted yet; call fit first")
        return self.models_

    def decision_function(self, strings, lengths=None):
        """Each class's log-likelihood of every string, float64 of shape
        (strings, classes) in the order of ``classes_``: trelm-score's
        scores."""
        models = self._fitted()
        scores = models.score(strings, lengths, self.threads)
        if models.labels.size == self.classes_.size:
            return scores
        # A class without a model scores minus infinity.
        full = np.full((scores.shape[0], self.classes_.size), -np.inf)
        full[:, models.labels - 1] = scores
        return full

    def _joint(self, strings, lengths):
        """The log-likelihoods plus the log priors; a NaN is minus
        infinity, a class that is never chosen."""
        joint = self.decision_function(strings, lengths)
        if self.priors == "training":
            joint = joint + _trelm.log(self.class_count_ / self.class_count_.sum())
        joint[np.isnan(joint)] = -np.inf
        return joint

    def predict_log_proba(self, strings, lengths=None):
        """The log of each class's posterior probability, in the order of
        ``classes_``, under the priors, worked out in the log domain (so a
        posterior too small for a double keeps its logarithm). A NaN score
        counts as a probability of 0; a string that every class scores NaN
        has a row of NaN."""
        joint = self._joint(strings, lengths)
        top = joint.max(axis=1, initial=-np.inf, keepdims=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            total = top + _trelm.log(np.exp(joint - top).sum(axis=1, keepdims=True))
            return joint - total

    def predict_proba(self, strings, lengths=None):
        """Each class's posterior probability (rows sum to 1), with equal
        priors the doubles of trelm-score --posteriors (0 where a class
        scores NaN)."""
        return _trelm.class_posteriors(self._joint(strings, lengths))

    def predict(self, strings, lengths=None):
        """The label (of ``classes_``) recognised for every string."""
        if self.priors == "equal":
            best = self._fitted().predict(strings, lengths, self.threads)
            unscored = best == 0
            best = best - 1
        else:
            joint = self._joint(strings, lengths)
            unscored = np.isneginf(joint.max(axis=1, initial=-np.inf))
            best = np.argmax(joint, axis=1)
        if unscored.any():
            raise ValueError(f"string {int(np.flatnonzero(unscored)[0]) + 1}: "
                             "every class scores NaN, so none is recognised")
        return self.classes_[best]

    def score(self, strings, labels, lengths=None, sample_weight=None):
        """The accuracy: the share of the strings recognised as their label,
        over every string given (a label not in ``classes_`` is an error)."""
        labels = _label_array(labels, _string_count(strings, lengths))
        predicted = self.predict(strings, lengths)
        right = np.fromiter((p == t for p, t in zip(predicted.tolist(), labels.tolist())),
                            dtype=bool, count=labels.size)
        if right.size == 0:
            return float("nan")
        return float(np.average(right, weights=sample_weight))
