"""The analysis runs without the interpreter lock."""

import threading
import time

import numpy as np

import starprofile


def test_another_thread_keeps_running_during_a_long_analysis():
    n = 2_000_000
    rng = np.random.default_rng(3)
    mass = rng.uniform(0.5, 2.0, n)
    x, y, z = rng.normal(size=(3, n))
    turns = [0]
    started, stop = threading.Event(), threading.Event()

    def spin():
        started.set()
        while not stop.is_set():
            turns[0] += 1
            # Gives the lock up at every turn: while the lock is held by a
            # call that does not release it, this thread makes no turn at all.
            time.sleep(0)

    spinner = threading.Thread(target=spin)
    spinner.start()
    started.wait()
    before = turns[0]
    starprofile.analyse(mass, x, y, z)
    during = turns[0] - before
    stop.set()
    spinner.join()
    assert during >= 20
