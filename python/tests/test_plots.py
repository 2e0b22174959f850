"""The pictures show the data they are given; matplotlib is loaded only by
them."""

import os
import subprocess
import sys

import numpy as np
import pytest

import trelm

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")


def test_matplotlib_is_not_loaded_by_the_package():
    script = ("import sys, numpy as np, trelm\n"
              "m = trelm.train([np.arange(9)], [1], 3, 10)\n"
              "m.predict([np.arange(4)])\n"
              "print('matplotlib' in sys.modules)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "False"


def test_confusion_counts_each_pair():
    true = np.array([1, 1, 2, 2, 2, 3])
    predicted = np.array([1, 2, 2, 2, 3, 3])
    figure = trelm.plot_confusion(true, predicted)
    image = figure.axes[0].images[0].get_array()
    assert image.tolist() == [[1, 1, 0], [0, 2, 1], [0, 0, 1]]
    assert "66.67% correct" in figure.axes[0].get_title()
    with pytest.raises(ValueError, match="3 true labels for 2 predictions"):
        trelm.plot_confusion([1, 2, 3], [1, 2])


def test_model_picture_holds_the_model(words):
    strings, labels = words
    models = trelm.train(strings, labels, 4, 64, threshold=0.1, only_class=3)
    figure = trelm.plot_model(models, 3)
    heat, side = figure.axes[:2]
    transitions, outputs = models.parameters(0)
    shown = heat.images[0].get_array()
    assert np.array_equal(shown[0::2], outputs[:, 0])
    assert np.array_equal(shown[1::2], outputs[:, 1])
    widths = [bar.get_width() for bar in side.patches]
    assert widths == transitions.reshape(-1).tolist()
    with pytest.raises(ValueError, match="no model of class 5"):
        trelm.plot_model(models, 5)


def test_selection_picture_has_a_line_per_ensemble_size():
    table = {
        "states": np.array([3, 5, 3, 5]),
        "ensemble": np.array([1, 1, 2, 2]),
        "fold_accuracy": np.array([[90, 92], [95, 97], [93, 93], [98, 96]]),
        "mean": np.array([91, 96, 93, 97]),
        "std": np.array([1, 1, 0, 1]),
        "chosen": 3,
    }
    figure = trelm.plot_selection(table)
    lines = figure.axes[0].get_lines()
    assert [line.get_label() for line in lines] == ["ensemble of 1", "ensemble of 2"]
    assert lines[1].get_ydata().tolist() == [93, 97]
