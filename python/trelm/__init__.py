"""trelm for numpy users: discrete left-to-right HMMs trained by scaled
Baum-Welch re-estimation, one model per class, with the same code and the
same bytes as the trelm programs.

Strings are given as a list of 1-D integer arrays, or as one flat integer
array with ``lengths``. Symbols must fit in 16 bits; a string holds at most
400 symbols.
"""

from ._trelm import MAX_SYMBOLS, FileError, TrelmWarning, __version__
from ._models import (History, Models, Parameters, StatePath, read_sequence_file, train,
                      write_sequence_file)
from ._classifier import Classifier
from ._plots import plot_confusion, plot_history, plot_model, plot_selection
from ._select import Selection, select
from ._quantiser import Quantiser, read_frames

__all__ = [
    "MAX_SYMBOLS",
    "Classifier",
    "FileError",
    "History",
    "Models",
    "Parameters",
    "Quantiser",
    "Selection",
    "StatePath",
    "TrelmWarning",
    "plot_confusion",
    "plot_history",
    "plot_model",
    "plot_selection",
    "read_frames",
    "read_sequence_file",
    "select",
    "train",
    "write_sequence_file",
    "__version__",
]
