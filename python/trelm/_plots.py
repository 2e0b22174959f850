"""Pictures of training, recognition, models and model selection.

matplotlib is imported only when a picture is drawn, so the rest of the
package works without it. Each function draws on ``ax`` (a new figure when
it is None) and returns the figure.
"""

import numpy as np


def _axes(ax, size):
    import matplotlib.pyplot as plt

    if ax is not None:
        return ax.figure, ax
    figure, ax = plt.subplots(figsize=size, layout="constrained")
    return figure, ax


def plot_history(models, ax=None):
    """The log-likelihood per symbol of each class's training strings
    against the pass, one line per class."""
    history = models.history if hasattr(models, "history") else models
    if history is None:
        raise ValueError("these models have no training history: histories exist only for "
                         "models trained in this process (by trelm.train or Classifier.fit), "
                         "not for models read from a file or chosen by trelm.select")
    figure, ax = _axes(ax, (7, 4.5))
    for entry in history:
        if entry.passes == 0 or entry.symbols == 0:
            continue
        passes = np.arange(1, entry.passes + 1)
        ax.plot(passes, entry.log_likelihood / entry.symbols, marker=".", markersize=3,
                label=f"class {entry.label}" + ("" if entry.converged else " (not converged)"))
    ax.set_xlabel("pass")
    ax.set_ylabel("log-likelihood per symbol")
    ax.set_title("Training")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small", ncol=2)
    return figure


def plot_confusion(true, predicted, labels=None, ax=None):
    """A heat map of the confusion matrix: rows the true class, columns the
    recognised class, each cell the number of strings."""
    true = np.asarray(true)
    predicted = np.asarray(predicted)
    if true.shape != predicted.shape:
        raise ValueError(f"{true.size} true labels for {predicted.size} predictions")
    if labels is None:
        labels = np.unique(np.concatenate([true, predicted]))
    labels = np.asarray(labels)
    index = {int(label): i for i, label in enumerate(labels)}
    counts = np.zeros((labels.size, labels.size), dtype=np.int64)
    for t, p in zip(true, predicted):
        if int(t) in index and int(p) in index:
            counts[index[int(t)], index[int(p)]] += 1
    size = 1.2 + 0.45 * labels.size
    figure, ax = _axes(ax, (size + 1.2, size))
    image = ax.imshow(counts, cmap="Blues")
    figure.colorbar(image, ax=ax, label="strings")
    ax.set_xticks(range(labels.size), [str(label) for label in labels])
    ax.set_yticks(range(labels.size), [str(label) for label in labels])
    ax.set_xlabel("recognised class")
    ax.set_ylabel("true class")
    limit = counts.max() if counts.size else 0
    for i in range(labels.size):
        for j in range(labels.size):
            if counts[i, j]:
                ax.text(j, i, str(counts[i, j]), ha="center", va="center", fontsize="small",
                        color="white" if counts[i, j] > limit / 2 else "black")
    correct = np.trace(counts)
    total = counts.sum()
    share = f" ({100 * correct / total:.2f}% correct)" if total else ""
    ax.set_title("Confusion" + share)
    return figure


def plot_model(models, label, record=None):
    """The model of class ``label`` (its first record, or record index
    ``record``): each state's self-loop and forward output distributions as
    a heat map of states by symbols, with the transition probabilities
    beside them."""
    import matplotlib.pyplot as plt

    if record is None:
        matches = np.flatnonzero(models.record_labels == label)
        if matches.size == 0:
            raise ValueError(f"no model of class {label}")
        record = int(matches[0])
    transitions, outputs = models.parameters(record)
    states, _, symbols = outputs.shape
    rows = np.empty((2 * states, symbols))
    rows[0::2] = outputs[:, 0, :]
    rows[1::2] = outputs[:, 1, :]
    names = [f"{i} {kind}" for i in range(states) for kind in ("self-loop", "forward")]
    figure, (heat, side) = plt.subplots(
        1, 2, figsize=(9, 1.2 + 0.32 * 2 * states), layout="constrained",
        gridspec_kw={"width_ratios": [5, 1]}, sharey=True)
    image = heat.imshow(rows, aspect="auto", cmap="viridis", interpolation="nearest")
    figure.colorbar(image, ax=side, label="output probability")
    heat.set_yticks(range(2 * states), names)
    heat.set_xlabel("symbol")
    heat.set_ylabel("state, transition")
    heat.set_title(f"Model of class {label}: output distributions")
    values = np.empty(2 * states)
    values[0::2] = transitions[:, 0]
    values[1::2] = transitions[:, 1]
    side.barh(range(2 * states), values, color=["tab:blue", "tab:orange"] * states)
    side.set_xlim(0, 1)
    side.set_xlabel("transition")
    side.set_title("probability")
    return figure


def plot_selection(table, ax=None):
    """Accuracy against the number of states, one line per ensemble size,
    with the folds' spread (the mean plus and minus one standard deviation,
    and each fold's accuracy as a dot)."""
    figure, ax = _axes(ax, (7, 4.5))
    states = np.asarray(table["states"])
    ensemble = np.asarray(table["ensemble"])
    folds = np.asarray(table["fold_accuracy"], dtype=float)
    mean = np.asarray(table["mean"], dtype=float)
    spread = np.asarray(table["std"], dtype=float)
    for size in np.unique(ensemble):
        rows = np.flatnonzero(ensemble == size)
        rows = rows[np.argsort(states[rows], kind="stable")]
        line, = ax.plot(states[rows], mean[rows], marker="o", label=f"ensemble of {size}")
        ax.fill_between(states[rows], mean[rows] - spread[rows], mean[rows] + spread[rows],
                        color=line.get_color(), alpha=0.15)
        for r in rows:
            ax.scatter(np.full(folds.shape[1], states[r]), folds[r], s=6,
                       color=line.get_color(), alpha=0.5)
    if "chosen" in table and table["chosen"] is not None:
        r = int(table["chosen"])
        ax.scatter([states[r]], [mean[r]], s=120, facecolors="none", edgecolors="black",
                   label="chosen")
    ax.set_xlabel("states")
    ax.set_ylabel("held-out accuracy (%)")
    ax.set_title("Model selection by cross-validation")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small")
    return figure
