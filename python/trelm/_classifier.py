"""A classifier with the fit/predict/score conventions of scikit-learn."""

import numpy as np

from ._models import train

_PARAMETERS = ("states", "symbols", "seed", "threshold", "threads")


class Classifier:
    """One trelm model per class.

    ``fit(strings, labels)`` trains them, ``predict(strings)`` recognises
    strings with trelm-score's rule, ``score(strings, labels)`` is the
    accuracy. Parameters as for trelm.train; ``threads`` does not change the
    models.
    """

    def __init__(self, states=6, symbols=32, seed=9373, threshold=0.01, threads=None):
        self.states = states
        self.symbols = symbols
        self.seed = seed
        self.threshold = threshold
        self.threads = threads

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
        labels = np.asarray(labels)
        self.models_ = train(strings, labels, self.states, self.symbols, seed=self.seed,
                             threshold=self.threshold, threads=self.threads, lengths=lengths)
        self.classes_ = np.unique(self.models_.labels)
        return self

    def _fitted(self):
        if not hasattr(self, "models_"):
            raise ValueError("this Classifier is not fitted yet; call fit first")
        return self.models_

    def predict(self, strings, lengths=None):
        return self._fitted().predict(strings, lengths)

    def score(self, strings, labels, lengths=None):
        """The accuracy as trelm-score counts it: the share of strings
        recognised as their label, among the strings whose label some model
        carries (NaN when there is none)."""
        labels = np.asarray(labels)
        predicted = self.predict(strings, lengths)
        labelled = np.isin(labels, self._fitted().labels) & (labels >= 1)
        if not labelled.any():
            return float("nan")
        return float(np.mean(predicted[labelled] == labels[labelled]))
