"""A classifier with the conventions of scikit-learn (which it does not
need): labels of any kind, fit/predict/score, class posteriors, cloning
through get_params and pickling. With scikit-learn installed it is one of
its classifiers (ClassifierMixin, BaseEstimator), so that an integer cv=
gives stratified folds and the meta-estimators take it."""

import warnings

import numpy as np

from . import _trelm
from ._models import _DEFAULTS, train

try:
    from sklearn.base import BaseEstimator, ClassifierMixin
    from sklearn.exceptions import DataConversionWarning
    from sklearn.exceptions import NotFittedError as _not_fitted
    _BASES = (ClassifierMixin, BaseEstimator)
except ImportError:  # scikit-learn is optional
    _BASES = ()
    _not_fitted = ValueError

_PARAMETERS = ("states", "symbols", "seed", "threshold", "threads", "priors", "log_likelihood",
               "max_passes", "min_gain", "init", "trained_only")
_PRIORS = ("equal", "training")


def _strings_argument(X, lengths):
    """X as the module takes strings: a list, or an array of rows. A sparse
    matrix, a single 1-D array without ``lengths`` (one string, or a row)
    and complex values are refused with what to do instead."""
    if type(X).__module__.startswith("scipy.sparse"):
        raise TypeError("sparse input is not supported: give the strings as a list of 1-D "
                        "integer arrays")
    if not isinstance(X, (list, tuple, np.ndarray)) and hasattr(X, "__array__"):
        X = np.asarray(X)
    if isinstance(X, np.ndarray):
        if np.iscomplexobj(X):
            raise ValueError("Complex data not supported: symbols are integers")
        if X.ndim == 1 and lengths is None and X.dtype != object:
            raise ValueError("X is one 1-D array: give a list of strings (Reshape your data: "
                             "[X] for one string), or a flat array with lengths=")
    elif lengths is None and not isinstance(X, (list, tuple)):
        X = list(X)  # an iterator is read more than once
    return X


def _label_array(labels, count):
    """The labels as a 1-D array of `count` values (a column is taken as
    one, with scikit-learn's warning when it is there)."""
    labels = np.asarray(labels)
    if labels.ndim == 2 and labels.shape[1] == 1:
        if _BASES:
            warnings.warn("A column-vector y was passed when a 1d array was expected: "
                          "it is taken as one label per string", DataConversionWarning,
                          stacklevel=3)
        labels = labels[:, 0]
    if labels.ndim != 1:
        raise ValueError(f"the labels must be a 1-D array, not of shape {labels.shape}")
    if labels.shape[0] != count:
        raise ValueError(f"{labels.shape[0]} labels for {count} strings")
    return labels


def _string_count(strings, lengths):
    return len(lengths) if lengths is not None else len(strings)


def _string_list(strings, lengths):
    """The strings as a list of arrays (a flat array cut at ``lengths``)."""
    if lengths is None:
        return strings if isinstance(strings, list) else list(strings)
    ends = np.cumsum(np.asarray(lengths, dtype=np.int64))
    return np.split(np.asarray(strings), ends[:-1]) if ends.size else []


_WEIGHT_RULE = ("sample_weight must hold whole numbers of 0 or more, one per string "
                "(a string of weight w counts as w copies of it; a fractional weight "
                "cannot be counted exactly and is refused)")


def _copies(sample_weight, count):
    """The number of copies of every string that ``sample_weight`` asks
    for: whole numbers only, so that the counts stay trelm's sums."""
    weights = np.asarray(sample_weight)
    if weights.ndim == 0:
        weights = np.full(count, weights)
    if weights.ndim != 1 or weights.shape[0] != count:
        raise ValueError(f"{_WEIGHT_RULE}: {weights.size} weights for {count} strings")
    if weights.dtype == bool or not (np.issubdtype(weights.dtype, np.integer)
                                     or np.issubdtype(weights.dtype, np.floating)):
        raise ValueError(f"{_WEIGHT_RULE}, not of type {weights.dtype}")
    with np.errstate(invalid="ignore"):
        whole = np.isfinite(weights) & (weights >= 0) & (weights == np.floor(weights))
    if not whole.all():
        bad = int(np.flatnonzero(~whole)[0])
        raise ValueError(f"{_WEIGHT_RULE}: string {bad + 1} has weight {weights[bad]!r}")
    if weights.size and weights.max() >= 2**31:
        raise ValueError(f"{_WEIGHT_RULE}: weight {weights.max()!r} is too large")
    return weights.astype(np.int64)


class Classifier(*_BASES):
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

    scikit-learn's names: ``X`` the strings (a list of 1-D integer arrays,
    or a flat array with the keyword ``lengths``), ``y`` their labels,
    ``sample_weight`` whole numbers (a string of weight w is trained on as
    w copies of it, so weights of 1 give the models of no weights byte for
    byte). A string is a sample of its own length, so there is no
    ``n_features_in_``.
    """

    # What scikit-learn reads when it is not installed as a base class.
    _estimator_type = "classifier"

    def __init__(self, states=_DEFAULTS["states"], symbols=_DEFAULTS["symbols"],
                 seed=_DEFAULTS["seed"], threshold=_DEFAULTS["threshold"], threads=None,
                 priors="equal", log_likelihood=False, max_passes=_DEFAULTS["max_passes"],
                 min_gain=None, init="random", trained_only=False):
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

    if not _BASES:
        def __repr__(self):
            settings = ", ".join(f"{name}={getattr(self, name)!r}" for name in _PARAMETERS)
            return f"Classifier({settings})"

    def _more_tags(self):
        # The checks of scikit-learn that cannot apply to strings of
        # symbols are named, with the reason, in _UNSUITED_CHECKS.
        return {"requires_y": True, "X_types": ["2darray", "categorical"],
                "_xfail_checks": dict(_UNSUITED_CHECKS)}

    def fit(self, X, y, sample_weight=None, *, lengths=None):
        """Trains one model per distinct label of ``y`` on the strings
        ``X``; returns self. With ``sample_weight``, a string of weight w
        is trained on as w copies of it, in its place; ``classes_`` are
        the labels of the strings of weight above 0."""
        if self.priors not in _PRIORS:
            raise ValueError(f"priors must be one of {_PRIORS}, not {self.priors!r}")
        if y is None:
            raise ValueError("Classifier requires y to be passed, but the target y is None")
        strings = _strings_argument(X, lengths)
        labels = _label_array(y, _string_count(strings, lengths))
        if sample_weight is not None:
            copies = _copies(sample_weight, labels.shape[0])
            kept = np.repeat(np.arange(labels.shape[0]), copies)
            listed = _string_list(strings, lengths)
            strings, labels, lengths = [listed[i] for i in kept], labels[kept], None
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
            raise _not_fitted("this Classifier is not fitted yet; call fit first")
        return self.models_

    def log_likelihoods(self, X, *, lengths=None):
        """Each class's log-likelihood of every string, float64 of shape
        (strings, classes) in the order of ``classes_``: trelm-score's
        scores (minus infinity for a class without a model)."""
        models = self._fitted()
        scores = models.score(_strings_argument(X, lengths), lengths, self.threads)
        if models.labels.size == self.classes_.size:
            return scores
        # A class without a model scores minus infinity.
        full = np.full((scores.shape[0], self.classes_.size), -np.inf)
        full[:, models.labels - 1] = scores
        return full

    def decision_function(self, X, *, lengths=None):
        """scikit-learn's decision function: ``log_likelihoods(X)``, of
        shape (strings, classes); for two classes, as scikit-learn has it,
        one value per string, the log-likelihood ratio of ``classes_[1]``
        to ``classes_[0]`` (above 0: ``classes_[1]``)."""
        scores = self.log_likelihoods(X, lengths=lengths)
        if scores.shape[1] == 2:
            with np.errstate(invalid="ignore"):
                return scores[:, 1] - scores[:, 0]
        return scores

    def _joint(self, strings, lengths):
        """The log-likelihoods plus the log priors; a NaN is minus
        infinity, a class that is never chosen."""
        joint = self.log_likelihoods(strings, lengths=lengths)
        if self.priors == "training":
            joint = joint + _trelm.log(self.class_count_ / self.class_count_.sum())
        joint[np.isnan(joint)] = -np.inf
        return joint

    def predict_log_proba(self, X, *, lengths=None):
        """The log of each class's posterior probability, in the order of
        ``classes_``, under the priors, worked out in the log domain (so a
        posterior too small for a double keeps its logarithm). A NaN score
        counts as a probability of 0; a string that every class scores NaN
        has a row of NaN."""
        joint = self._joint(X, lengths)
        top = joint.max(axis=1, initial=-np.inf, keepdims=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            total = top + _trelm.log(np.exp(joint - top).sum(axis=1, keepdims=True))
            return joint - total

    def predict_proba(self, X, *, lengths=None):
        """Each class's posterior probability (rows sum to 1), with equal
        priors the doubles of trelm-score --posteriors (0 where a class
        scores NaN)."""
        return _trelm.class_posteriors(self._joint(X, lengths))

    def predict(self, X, *, lengths=None):
        """The label (of ``classes_``) recognised for every string."""
        strings = _strings_argument(X, lengths)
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

    def score(self, X, y, sample_weight=None, *, lengths=None):
        """The accuracy: the share of the strings recognised as their label,
        over every string given (a label not in ``classes_`` is an error),
        each counted with its ``sample_weight`` (any weights of 0 or more
        here: they only weigh the result)."""
        strings = _strings_argument(X, lengths)
        labels = _label_array(y, _string_count(strings, lengths))
        predicted = self.predict(strings, lengths=lengths)
        right = np.fromiter((p == t for p, t in zip(predicted.tolist(), labels.tolist())),
                            dtype=bool, count=labels.size)
        if right.size == 0:
            return float("nan")
        return float(np.average(right, weights=sample_weight))



# scikit-learn's estimator checks that cannot apply to a classifier of
# strings of symbols, and why. The checks run with the "categorical" tag,
# which turns their real-valued rows into rows of non-negative integers:
# strings of symbols of one length, which every other check fits on.
_REALS = ("fits on rows of real numbers without the categorical conversion; a string's "
          "symbols are integers, and real values are refused")
_UNSUITED_CHECKS = {
    "check_estimators_dtypes": _REALS,
    "check_sample_weights_not_overwritten": _REALS,
    "check_sample_weights_invariance": _REALS + " (the same invariance on strings is "
                                                "tested: weights of 1, of 0, and of 2)",
    "check_dtype_object": _REALS,
    "check_classifiers_one_label": _REALS + " (one class trains and is predicted on strings)",
    "check_classifiers_one_label_sample_weights": _REALS,
    "check_decision_proba_consistency": _REALS,
    "check_estimators_nan_inf": "the categorical conversion turns NaN and infinity into "
                                "integers, which are then symbols",
    "check_estimators_empty_data_messages": "rows of no features are empty strings, which "
                                            "are strings like any other",
    "check_classifiers_train": "strings are of any length: a string to predict need not have "
                               "the length of the training strings",
    "check_n_features_in": "strings are of any length: there is no number of features",
    "check_classifiers_regression_target": "labels of any kind are classes, real numbers "
                                           "among them",
}
