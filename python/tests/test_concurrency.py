"""Calls from several Python threads at once give what the same calls give
one after another, and training lets other Python threads run."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import trelm
from conftest import WORDS


def test_concurrent_calls_give_the_serial_results(words, tmp_path):
    strings, labels = words
    # Different settings per call, so that a call that saw another's
    # settings (or generator state) would give other bytes.
    settings = [(3 + i % 4, 64, 9373 + i, 0.05, 0, 1 + i % 3) for i in range(8)]

    def call(setting):
        states, symbols, seed, threshold, only, threads = setting
        models = trelm.train(strings, labels, states, symbols, seed=seed, threshold=threshold,
                             only_class=only, threads=threads)
        return models.to_bytes(), models.score(strings[:40]), models.predict(strings[:40])

    serial = [call(s) for s in settings]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(2):
            together = list(pool.map(call, settings))
            for (b1, s1, p1), (b2, s2, p2) in zip(serial, together):
                assert b1 == b2
                assert np.array_equal(s1, s2)
                assert np.array_equal(p1, p2)


def test_one_model_set_scored_from_many_threads(words):
    strings, labels = words
    models = trelm.train(strings, labels, 5, 64, threshold=0.05)
    parts = [strings[i::6] for i in range(6)]
    serial = [models.score(p) for p in parts]
    with ThreadPoolExecutor(max_workers=6) as pool:
        for _ in range(3):
            assert all(np.array_equal(a, b) for a, b in zip(serial, pool.map(models.score, parts)))


def test_reading_and_failing_beside_training(words, tmp_path):
    strings, labels = words
    expected = trelm.train(strings, labels, 6, 64, threshold=0.001).to_bytes()
    missing = tmp_path / "missing.seq"

    def failing_reads():
        failures = 0
        for _ in range(50):
            try:
                trelm.read_sequence_file(missing)
            except trelm.FileError:
                failures += 1
            assert len(trelm.read_sequence_file(WORDS)[0]) == 462
        return failures

    with ThreadPoolExecutor(max_workers=3) as pool:
        trained = [pool.submit(trelm.train, strings, labels, 6, 64, threshold=0.001)
                   for _ in range(2)]
        reads = pool.submit(failing_reads)
        assert reads.result() == 50
        assert all(t.result().to_bytes() == expected for t in trained)


def test_training_releases_the_interpreter(words):
    # While one thread trains, another Python thread keeps running: it
    # wakes from many short sleeps before the training returns. Were the
    # interpreter's lock held, it could not wake until the end.
    strings, labels = words
    done = threading.Event()
    models = []

    def train():
        models.append(trelm.train(strings * 3, np.tile(labels, 3), 8, 64, threshold=0.001,
                                  threads=1))
        done.set()

    worker = threading.Thread(target=train)
    worker.start()
    wakes = 0
    while not done.is_set():
        time.sleep(0.001)
        wakes += 1
    worker.join()
    assert len(models) == 1
    assert wakes > 20
