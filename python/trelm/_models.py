"""Reading strings, training, and the models of a model file."""

import os
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np

from . import _trelm

MAX_THREADS = _trelm.MAX_THREADS
_DEFAULTS = _trelm.DEFAULTS


def processors():
    """The number of processors this process may run on."""
    return len(os.sched_getaffinity(0))


def read_sequence_file(path):
    """Reads a training-sequence file with trelm's reader.

    Returns ``(strings, labels)``: a list of int16 arrays and an int32 array
    of their class labels. A file that trelm refuses raises ValueError (a
    FileError, also an OSError, when it cannot be opened or read) with
    trelm's message.
    """
    return _trelm.read_sequence_file(os.fspath(path))


def write_sequence_file(path, strings, labels):
    """Writes ``strings`` (a list of 1-D integer arrays) with their class
    ``labels`` as a training-sequence file that trelm's reader reads back
    to the same strings: per line the length, the label and the symbols.

    The reader's rules are checked before anything is written, with its
    messages (ValueError: at most 400 symbols, symbols in 16 bits, labels
    up to 65535); the file is written as trelm writes a model file, to a
    temporary file beside it renamed over it, so that a failure leaves an
    old file whole. A file that cannot be written raises FileError.
    """
    labels = np.asarray(labels)
    if labels.ndim != 1:
        raise ValueError(f"the labels must be a 1-D array, not of shape {labels.shape}")
    if not isinstance(strings, (list, tuple, np.ndarray)):
        strings = list(strings)
    _trelm.write_sequence_file(os.fspath(path), strings, labels)


@dataclass(frozen=True)
class History:
    """The training passes of one class: the total log-likelihood of its
    strings after each pass and the change the pass made (the rows of
    ``trelm -v -v``), the number of passes and whether training converged."""

    label: int
    log_likelihood: np.ndarray
    change: np.ndarray
    passes: int
    converged: bool
    symbols: int  # the number of symbols in the class's training strings


def _threads(threads):
    if threads is None:
        return processors()
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise ValueError(_trelm.thread_count_refusal(repr(threads)))
    return int(threads)


def train(strings, labels, states, symbols, seed=_DEFAULTS["seed"],
          threshold=_DEFAULTS["threshold"], only_class=0, threads=None, lengths=None,
          log_likelihood=True, trained_only=False, max_passes=_DEFAULTS["max_passes"],
          min_gain=None, init="random", pseudo_count=None, trans_pseudo_count=None, floor=None,
          init_from=None):
    """Trains one model per class as ``trelm -s states -n symbols -S seed
    -e threshold -i only_class`` does, on ``threads`` threads (default: every
    processor; the models do not depend on it).

    ``trained_only``, ``max_passes``, ``min_gain`` (None: no such rule) and
    ``init`` ("random" or "segmental") are trelm's ``--trained-only``,
    ``--max-passes``, ``--min-gain`` and ``--init``; ``pseudo_count``,
    ``trans_pseudo_count`` and ``floor`` (None: not given) are trelm's
    ``--pseudo-count``, ``--trans-pseudo-count`` and ``--floor``;
    ``init_from`` (a path, or None) is ``--init-from``: each class starts
    from its record in that model file.

    The threshold is held in single precision, like trelm's ``-e``.
    Returns the Models, whose ``save`` writes trelm's model file byte for
    byte and whose ``history`` holds every class's passes
    (``log_likelihood=False`` spares the extra forward pass per pass that
    the log-likelihoods take; they are NaN then).
    """
    labels = np.asarray(labels)
    if lengths is None and not isinstance(strings, (list, tuple, np.ndarray)):
        strings = list(strings)  # an iterator is read twice below
    data, passes = _trelm.train(strings, lengths, labels, _int32("states", states),
                                _int32("symbols", symbols), _int32("seed", seed),
                                float(threshold), _int32("only_class", only_class),
                                _threads(threads), bool(log_likelihood), bool(trained_only),
                                _int32("max_passes", max_passes),
                                min_gain, str(init),
                                {"pseudo_count": pseudo_count,
                                 "trans_pseudo_count": trans_pseudo_count, "floor": floor,
                                 "init_from": None if init_from is None else os.fspath(init_from)})
    records = _trelm.ModelSet.from_bytes(data, "<trained models>", may_be_empty=True)
    used = _training_symbols(strings, lengths, labels, int(states))
    history = [History(label, ll, change, count, converged, used.get(label, 0))
               for label, ll, change, count, converged in passes]
    settings = {"states": int(states), "symbols": int(symbols), "seed": int(seed),
                "threshold": float(np.float32(threshold)), "only_class": int(only_class),
                "max_passes": int(max_passes), "min_gain": min_gain, "init": str(init),
                "trained_only": bool(trained_only)}
    for name, value in (("pseudo_count", pseudo_count),
                        ("trans_pseudo_count", trans_pseudo_count), ("floor", floor)):
        if value is not None:
            settings[name] = float(value)
    if init_from is not None:
        settings["init_from"] = os.fspath(init_from)
    return Models(records, history, settings)


def _int32(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be an integer, not {value!r}")
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{name} must fit in 32 bits, not {value}")
    return int(value)


def _training_symbols(strings, lengths, labels, states):
    """The number of symbols in each class's training strings: those longer
    than the number of states."""
    if lengths is None:
        lengths = np.fromiter((len(s) for s in strings), dtype=np.int64, count=len(labels))
    lengths = np.asarray(lengths, dtype=np.int64)
    used = lengths > states
    totals = {}
    for label in np.unique(labels[used]):
        totals[int(label)] = int(lengths[used & (labels == label)].sum())
    return totals


class Parameters(NamedTuple):
    """The probabilities of one record. ``transitions`` has shape (states,
    2): each state's self-loop and forward probabilities; ``outputs`` shape
    (states, 2, symbols): the symbol distributions emitted on them. The last
    state's forward row is never used by training or scoring."""

    transitions: np.ndarray
    outputs: np.ndarray

    @property
    def self_loop(self):
        return self.transitions[:, 0]

    @property
    def forward(self):
        return self.transitions[:, 1]

    @property
    def self_loop_outputs(self):
        return self.outputs[:, 0, :]

    @property
    def forward_outputs(self):
        return self.outputs[:, 1, :]


@dataclass(frozen=True)
class StatePath:
    """The most probable state path of one string under one record, as
    trelm-align finds it: ``states`` the state that emitted each symbol,
    ``forward`` whether it was emitted on the forward arc (else on the
    self-loop), ``log_probability`` the path's (NaN when no path exists).
    ``record`` is -1 and ``label`` 0 for a string aligned to no class."""

    string: int
    label: int
    record: int
    log_probability: float
    states: np.ndarray
    forward: np.ndarray


def _state_path(models, string, record, score, arcs):
    forward = arcs.astype(bool)
    states = np.zeros(forward.size, dtype=np.int32)
    np.cumsum(forward[:-1], out=states[1:])
    label = int(models.record_labels[record]) if record >= 0 else 0
    return StatePath(string, label, record, score, states, forward)


def _restored(data, history, settings=None):
    return Models(_trelm.ModelSet.from_bytes(data, "<restored models>", may_be_empty=True),
                  history, settings)


def _range_text(values, noun):
    values = np.unique(values)
    if values.size == 1:
        return f"{values[0]} {noun}"
    return f"{values[0]} to {values[-1]} {noun}"


class Models:
    """The records of one model file, in file order, and scoring with them
    as trelm-score scores. Models pickle (and so copy) as the model file's
    bytes with the training history; the restored records are read from
    those bytes and score the same doubles."""

    def __init__(self, records, history=None, settings=None):
        self._records = records
        self._history = history
        self._settings = settings

    def __reduce__(self):
        return _restored, (self.to_bytes(), self._history, self._settings)

    def __repr__(self):
        count = len(self)
        if count == 0:
            return "<trelm.Models: no record>"
        labels = self.labels
        if labels.size <= 8:
            label_text = ", ".join(str(v) for v in labels)
        else:
            label_text = f"{labels[0]}, {labels[1]}, ..., {labels[-1]}"
        origin = "trained" if self._history is not None else "read from a file"
        return (f"<trelm.Models: {labels.size} class{'es' if labels.size != 1 else ''} "
                f"({label_text}) in {count} record{'s' if count != 1 else ''}, "
                f"{_range_text(self.states, 'states')}, "
                f"{_range_text(self.symbols, 'symbols')}; {origin}>")

    @classmethod
    def load(cls, path):
        """Reads a model file that trelm-score accepts."""
        return cls(_trelm.ModelSet.from_file(os.fspath(path)))

    def save(self, path):
        """Writes the model file: for trained models exactly trelm's bytes,
        for loaded ones the bytes that were read.

        As trelm writes it: to a temporary file beside it, flushed and synced,
        then renamed over it (the directory synced after), so that a save that
        fails (a full disk) leaves the previous file whole. A replaced file
        keeps its mode, a symbolic link stays a link; a file that is not a
        regular file (a FIFO, ``/dev/stdout``) is written directly."""
        _trelm.replace_file(os.fspath(path), self._records.bytes)

    def to_bytes(self):
        """The model file's bytes."""
        return self._records.bytes

    def __len__(self):
        """The number of records."""
        return len(self._records)

    @property
    def record_labels(self):
        """The class label (model number) of every record, in file order."""
        return self._records.ids

    @property
    def labels(self):
        """The classes, each label once in the order of its first record:
        the columns of ``score``. A label with several records (an ensemble,
        such as two model files of different seeds one after the other) is
        one class."""
        return self._records.class_labels

    @property
    def states(self):
        """The number of states of every record, in file order."""
        return self._records.shapes[:, 0]

    @property
    def symbols(self):
        """The number of symbols of every record, in file order."""
        return self._records.shapes[:, 1]

    def parameters(self, record):
        """The probabilities of record ``record`` (an index in file order)
        as Parameters: ``transitions`` and ``outputs``."""
        return Parameters(*self._records.parameters(int(record)))

    @property
    def settings(self):
        """The settings the models were trained with (a dict of states,
        symbols, seed, threshold as held in single precision, only_class,
        max_passes, min_gain, init, trained_only); None for models read from
        a file."""
        return None if self._settings is None else dict(self._settings)

    @property
    def history(self):
        """The training passes of every trained class (a list of History in
        class order); None for models read from a file or chosen by
        trelm.select (histories exist only for models trained in this
        process, or restored from their pickle)."""
        return self._history

    def score(self, strings, lengths=None, threads=None):
        """trelm-score's scores, float64 of shape (strings, classes): the
        log-likelihood of every string under each class, the sum in file
        order over the class's records. Each value is trelm-score's double,
        for any number of threads."""
        return self._records.recognise(strings, lengths, _threads(threads))[0]

    def score_records(self, strings, lengths=None, threads=None):
        """The log-likelihood of every string under every record alone,
        float64 of shape (strings, records)."""
        return self._records.score_records(strings, lengths, _threads(threads))

    def posteriors(self, strings, lengths=None, threads=None):
        """trelm-score --posteriors: each class's posterior under equal
        priors, float64 of shape (strings, classes), from the class scores;
        NaN for a class that scores NaN, and for every class of a string
        that every class scores NaN."""
        return _trelm.class_posteriors(self.score(strings, lengths, threads))

    def decode(self, strings, labels=None, lengths=None, threads=None):
        """trelm-align: the best state path of every string under each
        record of its class: the class of its label in ``labels`` (no path
        for a label that no record carries, or below 1), or without labels
        the class trelm-score recognises (``trelm-align -r``). A list of
        StatePath in string order, then file order: one per string for
        models of one record per class."""
        if labels is None:
            _, classes = self._records.recognise(strings, lengths, _threads(threads))
        else:
            labels = np.asarray(labels)
            column = {int(label): c for c, label in enumerate(self.labels)}
            classes = np.array([column.get(int(label), -1) if label >= 1 else -1
                                for label in labels.tolist()], dtype=np.int32)
        found = self._records.align(strings, lengths, classes, _threads(threads))
        return [_state_path(self, *entry) for entry in found]

    def state_posteriors(self, string, record):
        """The posterior of every state of record ``record`` (an index in
        file order) at every symbol of ``string``: float64 of shape (T,
        states), row t the probability, given the string and a path that
        ends in the last state, that symbol t was emitted by a transition
        out of each state (each row sums to 1), from the forward and
        backward passes of training. A string that cannot reach the last
        state has rows of NaN."""
        return self._records.state_posteriors(int(record), string)[0]

    def sample(self, count=(30, 60), length=(20, 120), to_end=False, draw=0):
        """The strings that ``trelm-gen --from`` draws from these records:
        ``(strings, labels)`` as read_sequence_file would give its file, the
        labels the records' Model_IDs, the strings of all records shuffled
        together in trelm-gen's order. ``count`` strings per record and
        ``length`` symbols per string, each a number or a (fewest, most)
        range drawn uniformly (trelm-gen's -k -K and -l -L); with
        ``to_end=True`` each string's walk runs until it takes the last
        state's forward arc (at most 400 symbols, --to-end). ``draw`` (-d)
        picks the set: the same draw gives the same strings on every
        machine, another draw a fresh set from the same models."""
        fewest, most = (count, count) if np.ndim(count) == 0 else count
        shortest, longest = (length, length) if np.ndim(length) == 0 else length
        return self._records.sample(_int32("count", fewest), _int32("count", most),
                                    _int32("length", shortest), _int32("length", longest),
                                    bool(to_end), int(draw))

    def predict(self, strings, lengths=None, threads=None):
        """The recognised class of every string with trelm-score's rule: the
        highest class score, the earlier class on a tie, a NaN never; 0 when
        every score is NaN."""
        _, best = self._records.recognise(strings, lengths, _threads(threads))
        result = np.zeros(best.shape[0], dtype=np.int32)
        found = best >= 0
        result[found] = self.labels[best[found]]
        return result
