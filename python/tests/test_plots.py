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
    assert np.array_equal(shown.data[0::2], outputs[:, 0])
    assert np.array_equal(shown.data[1::2], outputs[:, 1])
    # The last state's forward row is never used: greyed out, labelled, no bar.
    assert shown.mask[-1].all() and not shown.mask[:-1].any()
    assert heat.get_yticklabels()[-1].get_text() == "3 forward (unused)"
    widths = [bar.get_width() for bar in side.patches]
    assert widths == transitions.reshape(-1)[:-1].tolist()
    legend = side.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["self-loop", "forward"]
    assert legend.get_title().get_text() == "transitions"
    assert side.get_xlabel() == "probability"
    assert "class 3 (record 0)" in heat.get_title()
    assert heat.images[0].norm.__class__.__name__ == "Normalize"
    with pytest.raises(ValueError, match="no model of class 5"):
        trelm.plot_model(models, 5)


def test_model_picture_of_an_ensemble_record_on_a_log_scale(words, tmp_path):
    strings, labels = words
    first = trelm.train(strings, labels, 4, 64, threshold=0.1, only_class=2)
    second = trelm.train(strings, labels, 4, 64, seed=5, threshold=0.1, only_class=2)
    path = tmp_path / "ensemble.txt"
    path.write_bytes(first.to_bytes() + second.to_bytes())
    ensemble = trelm.Models.load(path)
    figure = trelm.plot_model(ensemble, 2, record=1, log_scale=True)
    heat = figure.axes[0]
    assert "class 2 (record 1, one of 2 for this class)" in heat.get_title()
    norm = heat.images[0].norm
    assert norm.__class__.__name__ == "LogNorm" and norm.vmin >= 1e-6
    assert np.array_equal(heat.images[0].get_array().data[0::2],
                          second.parameters(0).outputs[:, 0])
    assert "log scale" in figure.axes[-1].get_ylabel()


def test_model_picture_of_a_classifier_names_its_label(words):
    strings, labels = words
    names = np.array(["w%d" % v for v in labels])
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2).fit(strings, names)
    figure = trelm.plot_model(classifier, "w4")
    assert "Model of class w4" in figure.axes[0].get_title()
    shown = figure.axes[0].images[0].get_array().data
    index = int(np.flatnonzero(classifier.classes_ == "w4")[0])
    assert np.array_equal(shown[0::2], classifier.models_.parameters(index).outputs[:, 0])


@pytest.mark.parametrize("count", [3, 11, 25, 40, 41, 60])
def test_every_class_has_its_own_colour_and_line_style(count):
    styles = [(tuple(colour), style) for colour, style in trelm._plots.class_styles(count)]
    assert len(set(styles)) == count
    if count > 40:
        assert len({colour for colour, _ in styles}) == count


def test_history_picture_marks_the_end_of_each_class_and_names_the_settings(words):
    strings, labels = words
    models = trelm.train(strings, labels, 3, 64, seed=11, threshold=0.2)
    # Twelve classes, the last two stopped before they converged.
    history = list(models.history) + [
        trelm.History(11, np.array([-300.0, -280.0]), np.array([4.0, 2.0]), 2, False, 100),
        trelm.History(12, np.array([-90.0, -85.0, -84.0]), np.array([3.0, 1.0, 0.5]), 3, False,
                      40)]
    figure = trelm.plot_history(history)
    ax = figure.axes[0]
    lines = [line for line in ax.get_lines() if line.get_label().startswith("class")]
    assert [line.get_label() for line in lines] == [f"class {c}" for c in range(1, 13)]
    assert len({(line.get_color(), line.get_linestyle()) for line in lines}) == 12
    ends = [line for line in ax.get_lines() if not line.get_label().startswith("class")]
    assert [line.get_marker() for line in ends] == ["o"] * 10 + ["X"] * 2
    for entry, end in zip(history, ends):
        assert end.get_xdata().tolist() == [entry.passes]
        assert end.get_ydata()[0] == entry.log_likelihood[-1] / entry.symbols
    legend = ax.get_legend()
    assert [t.get_text() for t in legend.get_texts()][-2:] == [
        "last pass: converged", "last pass: stopped, not converged"]
    figure.canvas.draw()
    # The legend sits right of the axes, over no curve.
    assert legend.get_window_extent().x0 >= ax.get_window_extent().x1
    titled = trelm.plot_history(models).axes[0].get_title()
    assert titled == "Training: 3 states, 64 symbols, seed 11, threshold 0.2"
    capped = trelm.train(strings, labels, 3, 64, threshold=0.001, max_passes=4, min_gain=1e-5,
                         init="segmental", only_class=4)
    ax = trelm.plot_history(capped).axes[0]
    assert ax.get_title() == ("Training: 3 states, 64 symbols, seed 9373, threshold 0.001, "
                              "min. gain 1e-05, at most 4 passes, segmental start")
    assert [line.get_marker() for line in ax.get_lines()][1:] == ["X"]


def test_history_picture_of_a_classifier_uses_its_labels(words):
    strings, labels = words
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2)
    with pytest.raises(ValueError, match="trained without the log-likelihood of each pass"):
        trelm.plot_history(classifier.fit(strings, labels * 10))
    classifier.set_params(log_likelihood=True).fit(strings, labels * 10)
    ax = trelm.plot_history(classifier).axes[0]
    names = [line.get_label() for line in ax.get_lines() if line.get_label().startswith("class")]
    assert names == [f"class {10 * c}" for c in range(1, 11)]


def test_confusion_normalised_by_row_with_class_names():
    true = np.array(["b", "b", "a", "a", "a", "c", "c", "c", "c"])
    predicted = np.array(["b", "a", "a", "a", "c", "c", "c", "c", "x"])
    figure = trelm.plot_confusion(true, predicted, labels=["a", "b", "c"], normalize="true",
                                  names=["alpha", "beta", "gamma"])
    ax = figure.axes[0]
    shown = ax.images[0].get_array()
    assert np.allclose(shown, [[2 / 3, 0, 1 / 3], [1 / 2, 1 / 2, 0], [0, 0, 1]])
    assert [t.get_text() for t in ax.get_xticklabels()] == ["alpha", "beta", "gamma"]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["alpha", "beta", "gamma"]
    assert "0.67" in [t.get_text() for t in ax.texts]
    assert figure.axes[1].get_ylabel() == "share of the true class"
    with pytest.raises(ValueError, match="normalize must be"):
        trelm.plot_confusion(true, predicted, normalize="rows")


def test_confusion_takes_the_classes_of_a_classifier(words):
    strings, labels = words
    names = np.array(["zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                      "nine"])[labels - 1]
    classifier = trelm.Classifier(states=3, symbols=64, threshold=0.2).fit(strings, names)
    predicted = classifier.predict(strings)
    ax = trelm.plot_confusion(names, predicted, labels=classifier).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == classifier.classes_.tolist()
    assert np.trace(ax.images[0].get_array()) == np.sum(predicted == names)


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


def test_selection_picture_sets_ensembles_apart_and_shows_seconds():
    table = {
        "states": np.array([3, 5, 3, 5]),
        "ensemble": np.array([1, 1, 2, 2]),
        "fold_accuracy": np.array([[90, 92], [95, 97], [93, 93], [98, 96]]),
        "mean": np.array([91, 96, 93, 97]),
        "std": np.array([1, 1, 0, 1]),
        "seconds": np.array([0.5, 0.8, 1.1, 1.7]),
        "chosen": 3,
    }
    figure = trelm.plot_selection(table)
    accuracy, seconds = figure.axes
    single, double = accuracy.get_lines()
    # Side by side: the same number of states at two places, in order.
    assert (single.get_xdata() < double.get_xdata()).all()
    assert np.allclose(np.round(single.get_xdata()), [3, 5])
    assert np.allclose(np.round(double.get_xdata()), [3, 5])
    assert [bar.get_height() for bar in seconds.patches] == [0.5, 0.8, 1.1, 1.7]
    assert seconds.get_ylabel() == "training seconds"
    chosen = accuracy.collections[-1].get_offsets()[0]
    assert chosen.tolist() == [double.get_xdata()[1], 97]
