"""Models pickle through their model file, describe themselves, and name
their parameters; the package carries the build's version."""

import copy
import pickle
import re

import numpy as np
import pytest

import trelm
from conftest import SOURCE_DIR


def test_version_is_the_projects():
    project = re.search(r"project\(trelm VERSION ([0-9.]+)",
                        (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
    assert trelm.__version__ == project


@pytest.mark.parametrize("how", ["pickle", "deepcopy", "joblib"])
def test_models_pickle_with_their_bytes_and_history(words, tmp_path, how):
    strings, labels = words
    trained = trelm.train(strings, labels, 4, 64, threshold=0.1)
    loaded_path = tmp_path / "m.txt"
    trained.save(loaded_path)
    for models in (trained, trelm.Models.load(loaded_path)):
        if how == "pickle":
            restored = pickle.loads(pickle.dumps(models))
        elif how == "deepcopy":
            restored = copy.deepcopy(models)
        else:
            joblib = pytest.importorskip("joblib")
            joblib.dump(models, tmp_path / "m.joblib")
            restored = joblib.load(tmp_path / "m.joblib")
        assert restored is not models
        assert restored.to_bytes() == models.to_bytes()
        assert np.array_equal(restored.score(strings), models.score(strings))
        assert np.array_equal(restored.score_records(strings), models.score_records(strings))
        if models.history is None:
            assert restored.history is None
        else:
            assert [h.passes for h in restored.history] == [h.passes for h in models.history]
            assert np.array_equal(restored.history[2].log_likelihood,
                                  models.history[2].log_likelihood)


def test_repr_names_classes_records_states_and_symbols(words, tmp_path):
    strings, labels = words
    models = trelm.train(strings, labels, 4, 64, threshold=0.1)
    assert repr(models) == ("<trelm.Models: 10 classes (1, 2, ..., 10) in 10 records, "
                            "4 states, 64 symbols; trained>")
    small = trelm.train(strings, labels, 3, 64, threshold=0.1, only_class=2)
    path = tmp_path / "ensemble.txt"
    path.write_bytes(small.to_bytes() + models.to_bytes())
    loaded = trelm.Models.load(path)
    assert repr(loaded) == ("<trelm.Models: 10 classes (2, 1, ..., 10) in 11 records, "
                            "3 to 4 states, 64 symbols; read from a file>")
    assert loaded.states.tolist() == [3] + [4] * 10
    assert loaded.symbols.tolist() == [64] * 11


def test_parameters_are_named(words):
    strings, labels = words
    models = trelm.train(strings, labels, 4, 64, threshold=0.1, only_class=5)
    parameters = models.parameters(0)
    assert isinstance(parameters, trelm.Parameters)
    transitions, outputs = parameters
    assert parameters.transitions is transitions and parameters.outputs is outputs
    assert transitions.shape == (4, 2) and outputs.shape == (4, 2, 64)
    assert np.array_equal(parameters.self_loop, transitions[:, 0])
    assert np.array_equal(parameters.forward, transitions[:, 1])
    assert np.array_equal(parameters.self_loop_outputs, outputs[:, 0])
    assert np.array_equal(parameters.forward_outputs, outputs[:, 1])
    assert np.allclose(parameters.self_loop_outputs.sum(axis=1), 1, atol=1e-4)


def test_history_picture_of_models_without_history_explains(words, tmp_path):
    pytest.importorskip("matplotlib")
    strings, labels = words
    models = trelm.train(strings, labels, 3, 64, threshold=0.2, only_class=1)
    models.save(tmp_path / "m.txt")
    with pytest.raises(ValueError, match="histories exist only for models trained in this "
                                         "process"):
        trelm.plot_history(trelm.Models.load(tmp_path / "m.txt"))
