#!/usr/bin/python3
"""Draws the pictures of docs/python.md with the trelm Python module.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/make_pictures.py \
        [--out examples/pictures] [--gen build/release/bin/trelm-gen]

history.png and model.png come from the example data (examples/words.seq,
5 states, 64 symbols; the model on a logarithmic colour scale). The words
are told apart without a single error, so the confusion and selection
pictures use the harder generated set of the README's trelm-select example:
10 classes of short strings over 12 symbols, two thirds to train on and the
rest held out; the confusion is row-normalised, with the classes named.
"""

import argparse
import subprocess
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402

import trelm  # noqa: E402

HERE = Path(__file__).resolve().parent
NAMES = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]


def harder_set(generator, directory):
    path = Path(directory) / "digits.seq"
    subprocess.run([generator, "-c", "10", "-k", "120", "-K", "120", "-l", "15", "-L", "60",
                    "-s", "8", "-n", "12", "-S", "7", str(path)], check=True)
    strings, labels = trelm.read_sequence_file(path)
    held_out = np.arange(len(strings)) % 3 == 2  # lines 3, 6, 9, ...
    train = ([s for s, h in zip(strings, held_out) if not h], labels[~held_out])
    test = ([s for s, h in zip(strings, held_out) if h], labels[held_out])
    return train, test


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=HERE / "pictures")
    parser.add_argument("--gen", default=str(HERE.parent / "build/release/bin/trelm-gen"))
    options = parser.parse_args()
    options.out.mkdir(parents=True, exist_ok=True)

    strings, labels = trelm.read_sequence_file(HERE / "words.seq")
    models = trelm.train(strings, labels, 5, 64)
    trelm.plot_history(models).savefig(options.out / "history.png", dpi=100)
    trelm.plot_model(models, 1, log_scale=True).savefig(options.out / "model.png", dpi=100)

    with tempfile.TemporaryDirectory() as directory:
        (train_strings, train_labels), (test_strings, test_labels) = harder_set(options.gen,
                                                                                directory)
    selection = trelm.select(train_strings, train_labels, 12, states=range(2, 11),
                             ensembles=(1, 3))
    trelm.plot_selection(selection).savefig(options.out / "selection.png", dpi=100)
    predicted = selection.models.predict(test_strings)
    figure = trelm.plot_confusion(test_labels, predicted, labels=np.arange(1, 11),
                                  normalize="true", names=NAMES)
    figure.axes[0].set_title(f"{figure.axes[0].get_title()}: {selection.chosen_states} states, "
                             f"ensemble of {selection.chosen_ensemble}")
    figure.savefig(options.out / "confusion.png", dpi=100)
    print(f"chosen: {selection.chosen_states} states, ensemble of {selection.chosen_ensemble}; "
          f"held-out accuracy {100 * np.mean(predicted == test_labels):.2f}%")


if __name__ == "__main__":
    main()
