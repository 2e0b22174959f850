#!/usr/bin/python3
"""From feature vectors to recognition in one pipeline: synthetic frames,
quantised, trained, tuned and scored, with its pictures.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/frames_pipeline.py \
        [--out examples/pictures]

(or ~/trelm-env/bin/python examples/frames_pipeline.py after the README's
pip set-up). Five "words", each a left-to-right walk through four of six
Gaussian sources in 6 dimensions that the words share, in an order of its
own (each source's mean drawn once, every frame that mean plus unit noise;
each source lasts 4 to 15 frames), 60 utterances of each, made by this script and sorted by word as
most data sets come. Two thirds train, the rest are held out. A Pipeline of
trelm.Quantiser and trelm.Classifier is grid-searched over the codebook size
and the number of states with stratified 3-fold cross-validation, the best
pipeline refitted on the training utterances scores the held-out ones, and
the held-out strings are written as a training-sequence file. Four
pictures: the frames and the symbols of one utterance, the grid search, the
confusion on the held-out utterances, and the state posteriors of one
utterance under its word's model. Under a minute on one processor.
"""

import argparse
import tempfile
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402

import trelm  # noqa: E402

HERE = Path(__file__).resolve().parent
WORDS = np.array(["alpha", "bravo", "charlie", "delta", "echo"])
DIMENSION, SOURCES, POOL, PER_WORD = 6, 4, 6, 60


def make_utterances(seed):
    """Utterances of every word, in word order: (frames, words). The words
    share a pool of sources, as words share sounds: each word is its own
    sequence of four of them, so the order tells words apart as much as the
    sources do."""
    rng = np.random.default_rng(seed)
    pool = rng.normal(0, 0.5, size=(POOL, DIMENSION))
    spelling = np.array([rng.choice(POOL, SOURCES, replace=False) for _ in WORDS])
    frames, words = [], []
    for w, word in enumerate(WORDS):
        for _ in range(PER_WORD):
            stays = rng.integers(4, 16, size=SOURCES)  # frames spent in each source
            source = spelling[w, np.repeat(np.arange(SOURCES), stays)]
            frames.append(pool[source] + rng.normal(0, 1, (source.size, DIMENSION)))
            words.append(word)
    return frames, np.array(words)


def picture_of_utterance(quantiser, frames, word, path):
    symbols = quantiser.transform([frames])[0]
    figure, (top, bottom) = plt.subplots(2, 1, figsize=(8, 5), sharex=True, layout="constrained",
                                         gridspec_kw={"height_ratios": [3, 1]})
    image = top.imshow(frames.T, aspect="auto", cmap="coolwarm", interpolation="nearest")
    top.set_ylabel("feature")
    top.set_title(f"one utterance of \"{word}\": its {len(frames)} frames and their symbols "
                  f"(codebook of {quantiser.k})")
    bottom.step(np.arange(len(symbols)), symbols, where="mid", color="black")
    bottom.set_ylabel("symbol")
    bottom.set_xlabel("frame")
    figure.colorbar(image, ax=[top, bottom], label="feature value")
    figure.savefig(path, dpi=100)
    plt.close(figure)


def picture_of_search(search, codebooks, states, path):
    scores = np.zeros((len(codebooks), len(states)))
    for params, score in zip(search.cv_results_["params"], search.cv_results_["mean_test_score"]):
        scores[codebooks.index(params["vq__k"]), states.index(params["hmm__states"])] = score
    figure, axes = plt.subplots(figsize=(6, 4))
    image = axes.imshow(100 * scores, cmap="viridis", origin="lower")
    axes.set_xticks(range(len(states)), states)
    axes.set_yticks(range(len(codebooks)), codebooks)
    axes.set_xlabel("states (hmm__states)")
    axes.set_ylabel("codebook size (vq__k)")
    for (i, j), value in np.ndenumerate(100 * scores):
        axes.text(j, i, f"{value:.1f}", ha="center", va="center",
                  color="white" if value < 100 * scores.max() - 5 else "black")
    best = search.best_params_
    axes.set_title(f"stratified 3-fold accuracy (%); best k={best['vq__k']}, "
                   f"{best['hmm__states']} states")
    figure.colorbar(image, ax=axes, label="accuracy (%)")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def picture_of_posteriors(pipeline, frames, word, path):
    quantiser, classifier = pipeline.named_steps["vq"], pipeline.named_steps["hmm"]
    string = quantiser.transform([frames])[0]
    record = int(np.flatnonzero(classifier.classes_ == word)[0])
    posteriors = classifier.models_.state_posteriors(string, record)
    figure, axes = plt.subplots(figsize=(8, 3.5))
    image = axes.imshow(posteriors.T, aspect="auto", cmap="magma", origin="lower",
                        vmin=0, vmax=1, interpolation="nearest")
    axes.set_xlabel("symbol (frame)")
    axes.set_ylabel("state")
    axes.set_yticks(range(posteriors.shape[1]))
    axes.set_title(f"state posteriors of one held-out \"{word}\" under the model of \"{word}\"")
    figure.colorbar(image, ax=axes, label="posterior")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=HERE / "pictures")
    parser.add_argument("--threads", type=int, default=None)
    options = parser.parse_args()
    options.out.mkdir(parents=True, exist_ok=True)
    start = time.perf_counter()

    frames, words = make_utterances(2027)
    held_out = np.arange(len(frames)) % 3 == 2
    train_X = [f for f, h in zip(frames, held_out) if not h]
    test_X = [f for f, h in zip(frames, held_out) if h]
    train_y, test_y = words[~held_out], words[held_out]

    codebooks, states = [8, 16, 32, 64], [2, 4, 6, 8]
    pipeline = Pipeline([("vq", trelm.Quantiser(k=16, threads=options.threads)),
                         ("hmm", trelm.Classifier(states=4, symbols=max(codebooks),
                                                  threads=options.threads))])
    search = GridSearchCV(pipeline, {"vq__k": codebooks, "hmm__states": states}, cv=3)
    search.fit(train_X, train_y)  # cv=3: stratified folds on word-sorted data
    best = search.best_estimator_
    accuracy = best.score(test_X, test_y)
    print(f"best {search.best_params_}: {100 * search.best_score_:.2f} % in cross-validation, "
          f"{100 * accuracy:.2f} % of the {len(test_X)} held-out utterances")

    with tempfile.TemporaryDirectory() as directory:
        strings = best.named_steps["vq"].transform(test_X)
        labels = np.searchsorted(best.named_steps["hmm"].classes_, test_y) + 1
        path = Path(directory) / "held-out.seq"
        trelm.write_sequence_file(path, strings, labels)  # trelm-score reads it
        print(f"held-out strings: {len(trelm.read_sequence_file(path)[0])} lines of {path.name}")

    picture_of_utterance(best.named_steps["vq"], test_X[0], test_y[0],
                         options.out / "pipeline_frames.png")
    picture_of_search(search, codebooks, states, options.out / "pipeline_search.png")
    trelm.plot_confusion(test_y, best.predict(test_X), labels=best.named_steps["hmm"],
                         normalize="true").savefig(options.out / "pipeline_confusion.png",
                                                   dpi=100)
    picture_of_posteriors(best, test_X[0], test_y[0], options.out / "pipeline_posteriors.png")
    print(f"pictures in {options.out}; {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
