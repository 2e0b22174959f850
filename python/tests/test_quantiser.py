"""The quantiser from Python: the codebook and strings of trelm-vq, the same
for every thread count, and a pipeline from frames to recognition."""

import numpy as np
import pytest

import trelm
from conftest import TRELM_VQ, gaussian_utterances, run, write_frames_file


@pytest.fixture(scope="module")
def utterances():
    return gaussian_utterances(3, 3, 20)


def test_threads_do_not_change_the_codebook_or_the_strings(utterances):
    X, _ = utterances
    fitted = [trelm.Quantiser(k=16, threads=t).fit(X) for t in (1, 15)]
    assert np.array_equal(fitted[0].cluster_centers_, fitted[1].cluster_centers_)
    strings = [q.transform(X) for q in fitted]
    assert all(np.array_equal(a, b) for a, b in zip(*strings))
    assert [len(s) for s in strings[0]] == [len(u) for u in X]
    assert all(s.dtype == np.int16 and s.min() >= 0 and s.max() < 16 for s in strings[0])
    lbg = trelm.Quantiser(k=12, lbg=True, threads=1).fit(X)
    assert np.array_equal(lbg.cluster_centers_,
                          trelm.Quantiser(k=12, lbg=True, threads=15).fit(X).cluster_centers_)
    assert lbg.cluster_centers_.shape == (12, 3) and lbg.n_features_in_ == 3


def test_python_and_trelm_vq_give_the_same_files(tmp_path, utterances):
    X, y = utterances
    frames = write_frames_file(tmp_path / "frames.txt", X, y)
    read, labels = trelm.read_frames(frames)
    assert labels.tolist() == y.tolist()
    assert all(np.array_equal(a, b) for a, b in zip(read, X))
    run(TRELM_VQ, "train", "-k", 8, "-S", 5, "-t", 3, frames, tmp_path / "cli.cb")
    quantiser = trelm.Quantiser(k=8, seed=5).fit(X)
    quantiser.save(tmp_path / "py.cb")
    assert (tmp_path / "cli.cb").read_bytes() == (tmp_path / "py.cb").read_bytes()
    loaded = trelm.Quantiser.load(tmp_path / "cli.cb")
    assert np.array_equal(loaded.cluster_centers_, quantiser.cluster_centers_)
    out = run(TRELM_VQ, "quantise", tmp_path / "cli.cb", frames).stdout
    (tmp_path / "s.seq").write_bytes(out)
    strings, labels = trelm.read_sequence_file(tmp_path / "s.seq")
    assert labels.tolist() == y.tolist()
    assert all(np.array_equal(a, b) for a, b in zip(strings, quantiser.transform(X)))


def test_npz_and_npy_frames(tmp_path, utterances):
    X, y = utterances
    np.savez(tmp_path / "f.npz", *X, labels=y)
    read, labels = trelm.read_frames(tmp_path / "f.npz")
    assert labels.tolist() == y.tolist() and all(np.array_equal(a, b) for a, b in zip(read, X))
    np.save(tmp_path / "one.npy", X[0])
    read, labels = trelm.read_frames(tmp_path / "one.npy")
    assert len(read) == 1 and np.array_equal(read[0], X[0])


@pytest.mark.parametrize("X, message", [
    ([np.array([[0.0, np.nan]] * 20)], "must be finite"),
    ([np.zeros((5, 2))], "5 frames, fewer than the 8 centres"),
    ([np.zeros((20, 2)), np.zeros((3, 3))], "different numbers of values"),
    (np.zeros((20, 2)), "one 2-D array"),
])
def test_bad_frames_are_refused(X, message):
    with pytest.raises(ValueError, match=message):
        trelm.Quantiser(k=8).fit(X)


def test_a_pipeline_grid_searches_codebook_size_and_states(utterances):
    pytest.importorskip("sklearn", reason="scikit-learn is not installed (Debian: "
                        "python3-sklearn); the pipeline is skipped")
    from sklearn.model_selection import GridSearchCV
    from sklearn.pipeline import Pipeline

    X, y = utterances
    order = np.argsort(y, kind="stable")  # sorted by class
    X, y = [X[i] for i in order], y[order]
    pipe = Pipeline([("vq", trelm.Quantiser(k=16, threads=2)),
                     ("hmm", trelm.Classifier(states=3, symbols=16, threads=2))])
    search = GridSearchCV(pipe, {"vq__k": [8, 16], "hmm__states": [2, 3]}, cv=3)
    search.fit(X, y)
    assert len(search.cv_results_["params"]) == 4
    assert search.best_score_ > 0.9
    assert search.best_estimator_.named_steps["vq"].k == search.best_params_["vq__k"]
    assert search.score(X, y) > 0.9


def test_bad_files_raise_with_the_readers_messages(tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text("Utterance: 1 Frames: 2\n1 2\n3\n")
    with pytest.raises(ValueError, match=r"frames file .*bad.txt: line 3: value 2 is missing"):
        trelm.read_frames(bad)
    bad.write_text("Codebook: 2 Dimension: 1\n1\n")
    with pytest.raises(ValueError, match="ends before centre 2"):
        trelm.Quantiser.load(bad)
    with pytest.raises(trelm.FileError, match="open frames file"):
        trelm.read_frames(tmp_path / "none.txt")
    with pytest.raises(trelm.FileError, match="open .*missing.* failed"):
        trelm.Quantiser(k=2).fit([np.arange(8.0).reshape(4, 2)]).save(tmp_path / "missing" / "c")


@pytest.mark.parametrize("keyword, value, message", [
    ("k", 0, "bad codebook size for k: 0"),
    ("k", 2.0, "bad codebook size for k: 2.0"),
    ("seed", -1, "bad seed for seed: -1"),
    ("seed", 1.5, "bad seed for seed: 1.5"),
    ("seed", 2**32, "bad seed for seed: 4294967296"),
    ("max_iterations", True, "bad number of iterations for max_iterations: True"),
    ("tolerance", float("nan"), "bad share for tolerance: nan"),
    ("threads", 1025, "bad number of threads for threads: 1025"),
])
def test_keywords_are_refused_as_trelm_vq_refuses_its_options(utterances, keyword, value, message):
    with pytest.raises(ValueError, match=message):
        trelm.Quantiser(**{keyword: value}).fit(utterances[0])
