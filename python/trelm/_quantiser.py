"""The vector quantiser: a k-means codebook trained on frames of real
features, and utterances (T x D arrays) turned into strings of symbols, as
trelm-vq trains and quantises."""

import os

import numpy as np

from . import _trelm
from ._models import _DEFAULTS, processors

try:
    from sklearn.base import BaseEstimator, TransformerMixin
    _BASES = (TransformerMixin, BaseEstimator)
except ImportError:  # scikit-learn is optional
    _BASES = ()

_PARAMETERS = ("k", "seed", "max_iterations", "tolerance", "lbg", "threads")


def _utterances(X):
    """X as a list of 2-D float64 arrays of one width."""
    if isinstance(X, np.ndarray) and X.ndim == 2 and X.dtype != object:
        raise ValueError("X is one 2-D array: give a list of utterances, each a "
                         "(frames x values) array ([X] for one utterance)")
    utterances = [np.asarray(u, dtype=np.float64) for u in X]
    for n, u in enumerate(utterances):
        if u.ndim != 2:
            raise ValueError(f"utterance {n + 1} must be a 2-D (frames x values) array, "
                             f"not of shape {u.shape}")
    widths = {u.shape[1] for u in utterances if u.shape[0] > 0}
    if len(widths) > 1:
        raise ValueError(f"the utterances' frames have different numbers of values: "
                         f"{sorted(widths)}")
    return utterances


def _stacked(utterances):
    width = next((u.shape[1] for u in utterances if u.shape[0] > 0), 0)
    if not utterances:
        return np.zeros((0, width))
    return np.concatenate([u.reshape(-1, width) for u in utterances], axis=0)


def read_frames(path):
    """Reads utterances of frames: ``(utterances, labels)``, a list of
    (T x D) float64 arrays and an int32 array. A ``.npz`` file holds the
    utterances as its arrays ``arr_0``, ``arr_1``, ... (``np.savez(path,
    *utterances, labels=labels)``) and optionally ``labels``; a ``.npy``
    file one 2-D array (one utterance) or a 3-D one (utterances of one
    length); any other file is trelm-vq's frames file."""
    path = os.fspath(path)
    if path.endswith(".npz"):
        with np.load(path, allow_pickle=False) as data:
            keys = sorted((k for k in data.files if k.startswith("arr_")),
                          key=lambda k: int(k[4:]))
            utterances = [np.asarray(data[k], dtype=np.float64) for k in keys]
            labels = (np.asarray(data["labels"], dtype=np.int32) if "labels" in data.files
                      else np.zeros(len(utterances), dtype=np.int32))
    elif path.endswith(".npy"):
        array = np.load(path, allow_pickle=False).astype(np.float64)
        utterances = [array] if array.ndim == 2 else list(array)
        labels = np.zeros(len(utterances), dtype=np.int32)
    else:
        return _trelm.read_frames_file(path)
    if labels.shape != (len(utterances),):
        raise ValueError(f"{labels.size} labels for {len(utterances)} utterances")
    _utterances(utterances)
    return utterances, labels


class Quantiser(*_BASES):
    """A codebook of ``k`` centres trained by k-means on the frames of
    utterances, and utterances quantised into strings of symbols: the code
    of trelm-vq, with its bits for every thread count.

    ``fit(X)`` takes a list of (T_i x D) arrays (every frame of every
    utterance is one point), starts from k-means++ seeded with ``seed``
    (trelm's generator) or, with ``lbg=True``, from one centre split in
    two again and again, and runs Lloyd iterations until one lowers the
    distortion by no more than ``tolerance`` of it, or ``max_iterations``.
    ``transform(X)`` gives the list of strings (int16 arrays, each frame's
    nearest centre) that trelm.Classifier takes, so that
    ``Pipeline([("vq", Quantiser(k=64)), ("hmm", Classifier(symbols=64))])``
    fits and grid-searches both (the classifier's symbols at least the
    largest k). Attributes after fit: ``cluster_centers_`` (k x D),
    ``n_features_in_`` (D), ``n_iter_``, ``distortion_`` (the mean squared
    distance of the last assignment), ``empty_clusters_``.
    """

    def __init__(self, k=_DEFAULTS["k"], seed=_DEFAULTS["codebook_seed"],
                 max_iterations=_DEFAULTS["max_iterations"], tolerance=_DEFAULTS["tolerance"],
                 lbg=False, threads=None):
        self.k = k
        self.seed = seed
        self.max_iterations = max_iterations
        self.tolerance = tolerance
        self.lbg = lbg
        self.threads = threads

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in _PARAMETERS}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in _PARAMETERS:
                raise ValueError(f"invalid parameter {name!r} for Quantiser")
            setattr(self, name, value)
        return self

    def _threads(self):
        # trelm-vq's -t checks the number (the compiled module, from its
        # option table).
        return processors() if self.threads is None else self.threads

    def fit(self, X, y=None):
        """Trains the codebook on every frame of the utterances X."""
        frames = _stacked(_utterances(X))
        # The values are checked by the compiled module as trelm-vq checks
        # its options.
        centres, iterations, distortion, empty = _trelm.train_codebook(
            frames, self.k, self.seed, self.max_iterations, self.tolerance, bool(self.lbg),
            self._threads())
        self.cluster_centers_ = centres
        self.n_features_in_ = centres.shape[1]
        self.n_iter_ = iterations
        self.distortion_ = distortion
        self.empty_clusters_ = empty
        return self

    def transform(self, X):
        """Every utterance as a string: the nearest centre of each frame."""
        if not hasattr(self, "cluster_centers_"):
            raise _not_fitted("this Quantiser is not fitted yet; call fit first")
        utterances = _utterances(X)
        symbols = _trelm.quantise(self.cluster_centers_, _stacked(utterances), self._threads())
        ends = np.cumsum([u.shape[0] for u in utterances])
        return [s.astype(np.int16) for s in np.split(symbols, ends[:-1])] if utterances else []

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def save(self, path):
        """Writes the codebook file that trelm-vq reads (the doubles exact)."""
        if not hasattr(self, "cluster_centers_"):
            raise _not_fitted("this Quantiser is not fitted yet; call fit first")
        _trelm.write_codebook(os.fspath(path), self.cluster_centers_)

    @classmethod
    def load(cls, path):
        """A fitted Quantiser of the codebook file ``path`` (trelm-vq train's)."""
        centres = _trelm.read_codebook(os.fspath(path))
        quantiser = cls(k=int(centres.shape[0]))
        quantiser.cluster_centers_ = centres
        quantiser.n_features_in_ = centres.shape[1]
        return quantiser


try:
    from sklearn.exceptions import NotFittedError as _not_fitted
except ImportError:
    _not_fitted = ValueError
