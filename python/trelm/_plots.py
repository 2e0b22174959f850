"""Pictures of training, recognition, models and model selection.

matplotlib is imported only when a picture is drawn, so the rest of the
package works without it. Each function draws on ``ax`` (a new figure when
it is None) and returns the figure.
"""

import numpy as np

from . import _trelm

_LINE_STYLES = ("-", "--", ":", "-.")


def _axes(ax, size):
    import matplotlib.pyplot as plt

    if ax is not None:
        return ax.figure, ax
    figure, ax = plt.subplots(figsize=size, layout="constrained")
    return figure, ax


def class_styles(count):
    """A (colour, line style) pair for each of `count` classes, no two
    alike: the ten tableau colours with solid lines up to ten classes, then
    with four line styles, and beyond forty colours spread evenly over a
    colour map."""
    import matplotlib

    if count <= 10 * len(_LINE_STYLES):
        palette = matplotlib.colormaps["tab10"].colors
        return [(palette[i % 10], _LINE_STYLES[i // 10]) for i in range(count)]
    spread = matplotlib.colormaps["turbo"]
    return [(spread(i / (count - 1)), _LINE_STYLES[i % len(_LINE_STYLES)])
            for i in range(count)]


def _history_of(models):
    """The histories, the label names and the training settings of Models,
    a fitted Classifier or a list of History."""
    names = None
    if hasattr(models, "classes_") and hasattr(models, "models_"):
        names = models.classes_
        models = models.models_
    history = models.history if hasattr(models, "history") else models
    settings = getattr(models, "settings", None)
    if history is None:
        raise ValueError("these models have no training history: histories exist only for "
                         "models trained in this process (by trelm.train or Classifier.fit), "
                         "not for models read from a file or chosen by trelm.select")
    return history, names, settings


def _settings_text(settings):
    if not settings:
        return ""
    parts = [f"{settings['states']} states", f"{settings['symbols']} symbols",
             f"seed {settings['seed']}", f"threshold {settings['threshold']:g}"]
    if settings.get("min_gain") is not None:
        parts.append(f"min. gain {settings['min_gain']:g}")
    default_passes = _trelm.DEFAULTS["max_passes"]
    if settings.get("max_passes", default_passes) != default_passes:
        parts.append(f"at most {settings['max_passes']} passes")
    if settings.get("init", "random") != "random":
        parts.append(f"{settings['init']} start")
    return ": " + ", ".join(parts)


def plot_history(models, ax=None):
    """The log-likelihood per symbol of each class's training strings
    against the pass, one line per class, its last pass marked as converged
    (a dot) or stopped without converging (a cross). Takes Models, a fitted
    Classifier (its labels name the classes) or a list of History."""
    from matplotlib.lines import Line2D

    history, names, settings = _history_of(models)
    shown = [entry for entry in history if entry.passes > 0 and entry.symbols > 0]
    if shown and all(np.isnan(entry.log_likelihood).all() for entry in shown):
        raise ValueError("these models were trained without the log-likelihood of each pass "
                         "(log_likelihood=False); train them with log_likelihood=True to "
                         "draw their history")
    columns = max(1, -(-len(shown) // 24))
    figure, ax = _axes(ax, (7 + 1.6 * columns, 4.5))
    for entry, (colour, style) in zip(shown, class_styles(len(shown))):
        passes = np.arange(1, entry.passes + 1)
        per_symbol = entry.log_likelihood / entry.symbols
        name = names[entry.label - 1] if names is not None else entry.label
        ax.plot(passes, per_symbol, color=colour, linestyle=style, linewidth=1.4,
                label=f"class {name}")
        ax.plot(passes[-1:], per_symbol[-1:], linestyle="none", color=colour,
                marker="o" if entry.converged else "X", markersize=6,
                markeredgecolor="black", markeredgewidth=0.6)
    ax.set_xlabel("pass")
    ax.set_ylabel("log-likelihood per symbol")
    ax.set_title("Training" + _settings_text(settings), fontsize="medium")
    ax.grid(True, alpha=0.3)
    ends = [Line2D([], [], linestyle="none", marker=marker, color="grey", markeredgecolor="black",
                   label=text)
            for marker, text, kind in (("o", "last pass: converged", True),
                                       ("X", "last pass: stopped, not converged", False))
            if any(entry.converged == kind for entry in shown)]
    handles, _ = ax.get_legend_handles_labels()
    ax.legend(handles=[h for h in handles if h.get_label()[:1] != "_"] + ends,
              loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0, fontsize="small",
              ncol=columns, frameon=False)
    return figure


def _label_index(labels):
    return {label: i for i, label in enumerate(labels.tolist())}


def plot_confusion(true, predicted, labels=None, normalize=None, names=None, ax=None):
    """A heat map of the confusion matrix: rows the true class, columns the
    recognised class. Each cell holds the number of strings, or with
    ``normalize="true"`` the share of the row's strings ("pred": of the
    column's, "all": of every string). ``labels`` are the classes in order
    (any kind of value; a fitted Classifier gives its ``classes_``; by
    default every label seen, sorted); ``names`` the text shown for each."""
    if normalize not in (None, "true", "pred", "all"):
        raise ValueError(f"normalize must be None, 'true', 'pred' or 'all', not {normalize!r}")
    true = np.asarray(true)
    predicted = np.asarray(predicted)
    if true.shape != predicted.shape:
        raise ValueError(f"{true.size} true labels for {predicted.size} predictions")
    if hasattr(labels, "classes_"):
        labels = labels.classes_
    if labels is None:
        labels = np.unique(np.concatenate([true, predicted]))
    labels = np.asarray(labels)
    if names is None:
        names = [str(label) for label in labels.tolist()]
    if len(names) != labels.size:
        raise ValueError(f"{len(names)} names for {labels.size} classes")
    index = _label_index(labels)
    counts = np.zeros((labels.size, labels.size), dtype=np.int64)
    for t, p in zip(true.tolist(), predicted.tolist()):
        if t in index and p in index:
            counts[index[t], index[p]] += 1
    shown = counts.astype(float)
    if normalize is not None:
        axis = {"true": 1, "pred": 0, "all": None}[normalize]
        with np.errstate(invalid="ignore", divide="ignore"):
            shown = counts / counts.sum(axis=axis, keepdims=axis is not None)
        shown = np.nan_to_num(shown)
    longest = max((len(n) for n in names), default=1)
    size = 1.6 + 0.45 * labels.size + 0.06 * longest
    figure, ax = _axes(ax, (size + 1.4, size))
    image = ax.imshow(shown, cmap="Blues", vmin=0, vmax=1 if normalize else None)
    figure.colorbar(image, ax=ax, label="strings" if normalize is None else
                    {"true": "share of the true class", "pred": "share of the recognised class",
                     "all": "share of all strings"}[normalize])
    ax.set_xticks(range(labels.size), names, rotation=45 if longest > 3 else 0,
                  ha="right" if longest > 3 else "center")
    ax.set_yticks(range(labels.size), names)
    ax.set_xlabel("recognised class")
    ax.set_ylabel("true class")
    limit = shown.max() if shown.size else 0
    for i in range(labels.size):
        for j in range(labels.size):
            if counts[i, j]:
                text = str(counts[i, j]) if normalize is None else f"{shown[i, j]:.2f}"
                ax.text(j, i, text, ha="center", va="center", fontsize="x-small",
                        color="white" if shown[i, j] > limit / 2 else "black")
    correct = np.trace(counts)
    total = counts.sum()
    share = f" ({100 * correct / total:.2f}% correct)" if total else ""
    ax.set_title("Confusion" + share, fontsize="medium")
    return figure


def _record_of(models, label, record):
    """The record index to draw, the label's text and the Models."""
    name = label
    if hasattr(models, "classes_") and hasattr(models, "models_"):
        matches = np.flatnonzero(np.asarray(models.classes_) == label)
        if matches.size == 0:
            raise ValueError(f"no model of class {label}")
        label, models = int(matches[0]) + 1, models.models_
    if record is None:
        matches = np.flatnonzero(models.record_labels == label)
        if matches.size == 0:
            raise ValueError(f"no model of class {label}")
        record = int(matches[0])
    return int(record), name, models


def plot_model(models, label, record=None, log_scale=False):
    """The model of class ``label`` (its first record, or record index
    ``record`` of an ensemble): each state's self-loop and forward output
    distributions as a heat map of states by symbols, with the transition
    probabilities beside them. The last state's forward row, never used, is
    greyed. ``log_scale`` colours the probabilities on a logarithmic scale,
    which shows the small ones. Takes Models or a fitted Classifier (then
    ``label`` is one of its ``classes_``)."""
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm
    from matplotlib.patches import Patch

    record, name, models = _record_of(models, label, record)
    transitions, outputs = models.parameters(record)
    states, _, symbols = outputs.shape
    rows = np.empty((2 * states, symbols))
    rows[0::2] = outputs[:, 0, :]
    rows[1::2] = outputs[:, 1, :]
    unused = np.zeros_like(rows, dtype=bool)
    unused[-1] = True
    rows = np.ma.masked_array(rows, unused)
    names = [f"{i} {kind}" for i in range(states) for kind in ("self-loop", "forward")]
    names[-1] += " (unused)"
    figure, (heat, side) = plt.subplots(
        1, 2, figsize=(9.5, 1.4 + 0.32 * 2 * states), layout="constrained",
        gridspec_kw={"width_ratios": [5, 1.2]}, sharey=True)
    colours = plt.get_cmap("viridis").copy()
    colours.set_bad("lightgrey")
    norm = LogNorm(vmin=max(rows.min(), 1e-6), vmax=rows.max()) if log_scale else None
    image = heat.imshow(rows, aspect="auto", cmap=colours, norm=norm, interpolation="nearest")
    figure.colorbar(image, ax=side,
                    label="output probability" + (" (log scale)" if log_scale else ""))
    heat.set_yticks(range(2 * states), names)
    heat.get_yticklabels()[-1].set_color("grey")
    heat.text(symbols / 2 - 0.5, 2 * states - 1, "unused: the last state has no forward step",
              ha="center", va="center", fontsize="small", color="dimgrey")
    heat.set_xlabel("symbol")
    heat.set_ylabel("state, transition")
    count = int(np.sum(models.record_labels == models.record_labels[record]))
    which = f"record {record}" + (f", one of {count} for this class" if count > 1 else "")
    heat.set_title(f"Model of class {name} ({which}): output distributions", fontsize="medium")
    values = np.empty(2 * states)
    values[0::2] = transitions[:, 0]
    values[1::2] = transitions[:, 1]
    kinds = {"self-loop": "tab:blue", "forward": "tab:orange"}
    side.barh(range(2 * states - 1), values[:-1],
              color=[kinds["self-loop"], kinds["forward"]] * (states - 1) + [kinds["self-loop"]])
    side.text(0.02, 2 * states - 1, "unused", va="center", fontsize="small", color="dimgrey")
    side.set_xlim(0, 1)
    side.set_xlabel("probability")
    side.legend(handles=[Patch(color=c, label=k) for k, c in kinds.items()], fontsize="small",
                title="transitions", title_fontsize="small", loc="lower center",
                bbox_to_anchor=(0.5, 1.0), frameon=False, borderaxespad=0.2)
    return figure


def plot_selection(table, ax=None, seconds_ax=None):
    """Accuracy against the number of states, one line per ensemble size
    (set apart side by side), with the folds' spread (the mean plus and
    minus one standard deviation, and each fold's accuracy as a dot), and
    below it the seconds each candidate's models took to train. With ``ax``
    given the seconds go on ``seconds_ax`` (left out when it is None)."""
    import matplotlib.pyplot as plt

    seconds = table["seconds"] if "seconds" in table else None
    if ax is None:
        rows = 2 if seconds is not None else 1
        figure, axes = plt.subplots(rows, 1, figsize=(7.5, 6 if rows == 2 else 4.5),
                                    layout="constrained", sharex=True, squeeze=False,
                                    gridspec_kw={"height_ratios": [3, 1.3][:rows]})
        ax = axes[0, 0]
        seconds_ax = axes[1, 0] if rows == 2 else None
    figure = ax.figure
    states = np.asarray(table["states"])
    ensemble = np.asarray(table["ensemble"])
    folds = np.asarray(table["fold_accuracy"], dtype=float)
    mean = np.asarray(table["mean"], dtype=float)
    spread = np.asarray(table["std"], dtype=float)
    sizes = np.unique(ensemble)
    step = np.min(np.diff(np.unique(states))) if np.unique(states).size > 1 else 1
    width = 0.7 * step / sizes.size
    shift = {size: (k - (sizes.size - 1) / 2) * width for k, size in enumerate(sizes)}
    for size, (colour, _) in zip(sizes, class_styles(sizes.size)):
        rows = np.flatnonzero(ensemble == size)
        rows = rows[np.argsort(states[rows], kind="stable")]
        x = states[rows] + shift[size]
        label = f"ensemble of {size}"
        ax.plot(x, mean[rows], color=colour, marker="o", label=label)
        ax.vlines(x, mean[rows] - spread[rows], mean[rows] + spread[rows], color=colour,
                  linewidth=3, alpha=0.35)
        for r, position in zip(rows, x):
            ax.scatter(np.full(folds.shape[1], position), folds[r], s=8, color=colour,
                       alpha=0.45, linewidths=0)
        if seconds_ax is not None:
            seconds_ax.bar(x, np.asarray(seconds, dtype=float)[rows], width=width, color=colour,
                           label=label)
    if "chosen" in table and table["chosen"] is not None:
        r = int(table["chosen"])
        ax.scatter([states[r] + shift[ensemble[r]]], [mean[r]], s=160, facecolors="none",
                   edgecolors="black", linewidths=1.5, label="chosen", zorder=3)
    ax.set_xticks(np.unique(states))
    ax.set_ylabel("held-out accuracy (%)")
    ax.set_title("Model selection by cross-validation (mean, one standard deviation, "
                 "each fold)", fontsize="medium")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small", loc="lower right")
    if seconds_ax is not None:
        seconds_ax.set_ylabel("training seconds")
        seconds_ax.set_xlabel("states")
        seconds_ax.grid(True, axis="y", alpha=0.3)
    else:
        ax.set_xlabel("states")
    return figure
