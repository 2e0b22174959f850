"""Choosing the number of states and the ensemble size by cross-validation
on the training strings alone, as trelm-select does."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import _trelm
from ._models import _DEFAULTS, Models, _int32, _threads

MAX_FOLDS = 1000
INT_MAX = 2**31 - 1


@dataclass(frozen=True)
class Selection:
    """trelm-select's table: one row per candidate (by states, then by
    ensemble size) with each fold's accuracy in percent, their mean and
    sample standard deviation and the seconds its models took to train;
    the chosen row (the best mean, ties to fewer states, then to the smaller
    ensemble); the fold of every string (-1 for a string of no class: the
    j-th string of a class is held out in fold j mod folds); and, unless
    asked not to, the chosen candidate trained on every string."""

    states: np.ndarray
    ensemble: np.ndarray
    fold_accuracy: np.ndarray
    mean: np.ndarray
    std: np.ndarray
    seconds: np.ndarray
    chosen: int
    fold_of: np.ndarray = field(repr=False)
    models: Optional[Models] = field(repr=False)
    init: tuple = ()  # per candidate: "random" or "segmental"
    pseudo_count: Optional[np.ndarray] = None  # per candidate, when a list was tried

    @property
    def chosen_states(self):
        return int(self.states[self.chosen])

    @property
    def chosen_ensemble(self):
        return int(self.ensemble[self.chosen])

    def __getitem__(self, name):
        return getattr(self, name)

    def __contains__(self, name):
        return name in self.__dataclass_fields__


def _counts(values):
    """None, or the pseudo-counts as a list (the module checks them)."""
    if values is None:
        return None
    if isinstance(values, (int, float, np.integer, np.floating)) and not isinstance(values, bool):
        return [values]
    return list(values)


def _values(name, values):
    """Ascending; each given once, every one from 1 to the largest int."""
    values = np.atleast_1d(np.asarray(values))
    if values.size == 0 or values.dtype.kind not in "iu":
        raise ValueError(f"bad list of {name}: {values.tolist()!r}")
    if values.min() < 1 or values.max() > INT_MAX or np.unique(values).size != values.size:
        raise ValueError(f"bad list of {name}: {values.tolist()!r}")
    return sorted(int(v) for v in values)


def select(strings, labels, symbols, states=_DEFAULTS["select_states"],
           ensembles=_DEFAULTS["ensembles"], seed=_DEFAULTS["seed"],
           threshold=_DEFAULTS["threshold"], folds=_DEFAULTS["folds"], threads=None, lengths=None,
           train_chosen=True, trained_only=False, max_passes=_DEFAULTS["max_passes"],
           min_gain=None, init=("random",), pseudo_count=None, trans_pseudo_count=None,
           floor=None, criterion="accuracy"):
    """Cross-validates every candidate (states, ensemble size) as
    ``trelm-select -s states -r ensembles -n symbols -S seed -e threshold
    -k folds`` does: for every fold, trains on the other folds with trelm's
    training and scores the held-out fold with trelm-score's recogniser
    (an ensemble of size K sums the scores of the seeds seed .. seed+K-1).
    Returns a Selection; its ``models`` are those of ``trelm-select -o``
    (byte for byte), for any number of threads. ``trained_only``,
    ``max_passes``, ``min_gain`` and ``init`` (the initialisations to try,
    "random" and/or "segmental") are trelm-select's long options; the
    Selection's ``init`` names each candidate's. ``pseudo_count`` is None
    or the pseudo-counts to try (a number or a sequence), as
    ``--pseudo-count LIST``; the Selection's ``pseudo_count`` names each
    candidate's. ``trans_pseudo_count`` and ``floor`` are single values,
    as trelm-select takes them. ``criterion`` is ``--criterion``:
    "likelihood" judges by the held-out log-likelihood per symbol of each
    class's own strings, which ``fold_accuracy``, ``mean`` and ``std`` then
    hold."""
    state_list = _values("states", states)
    size_list = _values("ensemble sizes", ensembles)
    folds = _int32("folds", folds)
    if not 2 <= folds <= MAX_FOLDS:
        raise ValueError(f"bad number of folds: {folds} (2..{MAX_FOLDS})")
    seed = _int32("seed", seed)
    if seed + size_list[-1] - 1 > INT_MAX:
        raise ValueError("the seeds of the largest ensemble go beyond the largest int")
    table = _trelm.select(strings, lengths, np.asarray(labels), state_list, size_list,
                          _int32("symbols", symbols), seed, float(threshold), folds,
                          _threads(threads), bool(train_chosen), bool(trained_only),
                          _int32("max_passes", max_passes),
                          min_gain,
                          [init] if isinstance(init, str) else [str(i) for i in init],
                          {"pseudo_counts": _counts(pseudo_count),
                           "trans_pseudo_count": trans_pseudo_count, "floor": floor,
                           "criterion": criterion})
    models = None
    if table["model_file"] is not None:
        models = Models(_trelm.ModelSet.from_bytes(table["model_file"], "<chosen models>",
                                                   may_be_empty=True))
    return Selection(table["states"], table["ensemble"], table["fold_accuracy"], table["mean"],
                     table["std"], table["seconds"], int(table["chosen"]), table["fold_of"],
                     models, tuple(table["init"]),
                     table["pseudo_count"] if pseudo_count is not None else None)
