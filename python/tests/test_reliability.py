"""Saving that never cuts the previous file, Ctrl-C during training and
selection, and inputs at the edges (nothing to train, sizes that cannot
fit)."""

import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import trelm

GOOD = [np.array([1, 2, 3, 4, 5, 6, 7, 8]), np.array([3, 2, 1, 0, 5, 6, 7, 8, 9])]


def run_python(script, *args, **kwargs):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                          capture_output=True, text=True, env=os.environ, **kwargs)


# A child that saves a model file of about 110 KB over an older one where
# no more than 64 KB fit, and reports what it finds afterwards.
SAVE_ON_FULL_DISK = """
    import os, sys, numpy as np, trelm
    directory = sys.argv[1]
    path = os.path.join(directory, "models.txt")
    with open(path, "w") as old:
        old.write("old model file\\n")
    strings = [np.arange(60) % 64] * 3
    models = trelm.train(strings, [1, 2, 3], 40, 64, threshold=1e30)
    assert len(models.to_bytes()) > 100_000
    try:
        models.save(path)
        print("saved")
    except OSError as error:
        print("OSError")
    print(open(path).read() == "old model file\\n", sorted(os.listdir(directory)))
"""


def test_save_on_a_full_file_size_limit_keeps_the_previous_file(tmp_path):
    limit = "import resource; resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))\n"
    done = run_python(limit + textwrap.dedent(SAVE_ON_FULL_DISK), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["OSError", "True ['models.txt']"]


def test_save_on_a_full_file_system_keeps_the_previous_file(tmp_path):
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run([unshare, "-rm", "true"]).returncode != 0:
        pytest.skip("no mount namespace can be made here")
    script = "mount -t tmpfs -o size=64k tmpfs \"$1\" && exec \"$2\" -c \"$3\" \"$1\""
    done = subprocess.run([unshare, "-rm", "sh", "-c", script, "sh", tmp_path, sys.executable,
                           textwrap.dedent(SAVE_ON_FULL_DISK)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["OSError", "True ['models.txt']"]


def test_save_keeps_the_mode_and_the_link(tmp_path):
    models = trelm.train(GOOD, [1, 2], 3, 10)
    target = tmp_path / "target.txt"
    target.write_text("old")
    target.chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    models.save(link)
    assert link.is_symlink() and target.read_bytes() == models.to_bytes()
    assert target.stat().st_mode & 0o777 == 0o640
    long_name = tmp_path / ("m" * 255)
    models.save(long_name)
    assert long_name.read_bytes() == models.to_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["link.txt", "target.txt",
                                                                 "m" * 255])


# A child that trains (or selects) for far longer than a test may take,
# is interrupted, and then trains again as a fresh process does.
INTERRUPTED = """
    import signal, sys, numpy as np, trelm
    # Ctrl-C as in an interactive session, even where SIGINT came ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = np.random.default_rng(1)
    strings = [rng.integers(0, 32, 200) for _ in range(400)]
    labels = [1 + i % 4 for i in range(400)]
    before = trelm.train(strings[:8], labels[:8], 3, 32, threads=2).to_bytes()
    print("started", flush=True)
    try:
        if sys.argv[1] == "train":
            trelm.train(strings, labels, 20, 32, threshold=0, threads=2)
        else:
            trelm.select(strings, labels, 32, states=[20, 21], threshold=0, threads=2)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    after = trelm.train(strings[:8], labels[:8], 3, 32, threads=2).to_bytes()
    print(after == before, repr(after[:40]))
"""


@pytest.mark.parametrize("call", ["train", "select"])
def test_ctrl_c_interrupts_within_a_second_and_the_module_goes_on(call):
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED), call],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "started\n"
    time.sleep(1.5)
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    line = child.stdout.readline()
    latency = time.monotonic() - sent
    rest, err = child.communicate(timeout=60)
    assert line == "interrupted\n", err
    assert latency < 1.0
    assert rest == "True b'Model_ID: 1 States: 3 Symbols: 32\\n0.9444'\n", err
    assert child.returncode == 0


def test_empty_lists_train_nothing():
    with pytest.warns(trelm.TrelmWarning, match="no string has a class label above 0"):
        models = trelm.train([], [], 3, 10)
    assert len(models) == 0 and models.to_bytes() == b""


def memory_cgroup():
    """A fresh memory control group of 256 MB for a child, or None."""
    try:
        with open("/proc/self/cgroup") as lines:
            entries = [line.rstrip("\n").split(":", 2) for line in lines]
    except OSError:
        return None
    for _, controllers, path in entries:
        if "memory" in controllers.split(","):
            group = f"/sys/fs/cgroup/memory{path.rstrip('/')}/trelm-test-{os.getpid()}"
            limit = "memory.limit_in_bytes"
            break
    else:
        path = next((p for _, c, p in entries if c == ""), None)
        if path is None:
            return None
        group = f"/sys/fs/cgroup{path.rstrip('/')}/trelm-test-{os.getpid()}"
        limit = "memory.max"
    try:
        os.mkdir(group)
        with open(os.path.join(group, limit), "w") as file:
            file.write(str(256 << 20))
    except OSError:
        if os.path.isdir(group):
            os.rmdir(group)
        return None
    return group


def test_a_model_that_cannot_fit_raises_memory_error_at_once():
    group = memory_cgroup()
    if group is None:
        pytest.skip("no memory control group can be made here")

    def enter():
        with open(os.path.join(group, "cgroup.procs"), "w") as procs:
            procs.write(str(os.getpid()))

    try:
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent("""
                import numpy as np, trelm
                for states, symbols in [(2**31 - 1, 4), (100_000, 100_000)]:
                    try:
                        trelm.train([np.arange(5)], [1], states, symbols)
                    except MemoryError as error:
                        print("MemoryError:", error)
            """)], capture_output=True, text=True, env=os.environ, preexec_fn=enter, timeout=60)
    finally:
        os.rmdir(group)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["MemoryError: No enough memory for states",
                                        "MemoryError: No enough memory for recur_out"]
