"""The analysis runs without the interpreter lock."""

import threading
import time

import numpy as np
import pytest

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


def _bits(value):
    # Bytes, so that NaN compares equal to the same NaN.
    return np.asarray(value, dtype=np.float64).tobytes()


def _everything(result):
    profiles = {label: (p.file_text() if not hasattr(p, "r_inner") else
                        (p.r_inner.tobytes(), p.count.tobytes(), p.density.tobytes(),
                         p.density_err.tobytes()),
                        _bits(p.re_circular), _bits(p.re_elliptical))
                for label, p in result.profiles.items()}
    return (_bits(result.centre), _bits(result.r50), result.inside_r50, _bits(result.scales),
            _bits(result.axes), _bits(result.line_of_sight_re), profiles)


def test_any_thread_count_gives_the_same_bits():
    n = 60_000
    rng = np.random.default_rng(11)
    mass = rng.choice([0.5, 1.0, 2.0], n)  # ties in the lights
    with_nan = mass.copy()
    with_nan[::997] = np.nan
    x, y, z = np.round(rng.normal(size=(3, n)), 3)  # ties in the distances
    for masses in (mass, with_nan):
        for options in ({}, {"bins": "log", "shape": "iterative"}):
            reference = _everything(starprofile.analyse(masses, x, y, z, **options))
            for threads in (2, 3, 8, 15):
                again = starprofile.analyse(masses, x, y, z, threads=threads, **options)
                assert _everything(again) == reference, (options, threads)


def test_threads_must_be_at_least_one():
    with pytest.raises(ValueError, match="threads must be at least 1; got 0"):
        starprofile.analyse([1.0], [0.0], [0.0], [0.0], threads=0)
