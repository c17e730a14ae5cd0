"""Every failure is a Python exception of the documented kind, with the
reason; none ends the interpreter."""

import errno
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import starprofile

GOOD = np.array([1.0, 2.0, 3.0])


@pytest.mark.parametrize("arguments, keywords, message", [
    ((GOOD, GOOD, GOOD, GOOD[:2]), {}, "same length; got 3, 3, 3, 2"),
    ((GOOD, GOOD.reshape(3, 1), GOOD, GOOD), {}, "x must be one-dimensional; got an array of shape (3, 1)"),
    ((GOOD, GOOD, GOOD, 1.0), {}, "z must be one-dimensional; got an array of shape ()"),
    ((np.array([]), np.array([]), np.array([]), np.array([])), {}, "no particles"),
    ((GOOD.astype(complex), GOOD, GOOD, GOOD), {}, "mass must hold real numbers (float64 or float32); got dtype complex128"),
    ((GOOD, np.array(["1", "2", "3"]), GOOD, GOOD), {}, "got dtype <U1"),
    ((GOOD, GOOD, np.array([1.0, None, 2.0]), GOOD), {}, "got dtype object"),
    ((GOOD, GOOD, GOOD > 1, GOOD), {}, "got dtype bool"),
    ((GOOD.astype(np.longdouble), GOOD, GOOD, GOOD), {}, "got dtype float128"),
    ((GOOD, GOOD, GOOD, GOOD), {"annuli": 2**31}, "annuli must fit in 32 bits"),
    ((GOOD, GOOD, GOOD, GOOD), {"annuli": 0}, "the number of annuli must be at least 1; got 0"),
    ((GOOD, GOOD, GOOD, GOOD), {"annuli": -5}, "the number of annuli must be at least 1; got -5"),
    ((GOOD, GOOD, GOOD, GOOD), {"annuli": -5, "bins": "log"}, "annuli must be at least 1"),
    ((np.array([np.nan, 1.0, 2.0]), GOOD, GOOD, np.array([0.0, np.inf, np.nan])),
     {"drop_nonfinite": True}, "every particle has a non-finite mass or position"),
])
def test_bad_arguments_raise_value_error_with_the_reason(arguments, keywords, message):
    with pytest.raises(ValueError) as raised:
        starprofile.analyse(*arguments, **keywords)
    assert message in str(raised.value)
    assert str(raised.value).startswith("analyse: ")


def test_catalogue_that_cannot_be_opened_is_file_not_found(tmp_path):
    missing = tmp_path / "missing.dat"
    with pytest.raises(FileNotFoundError) as raised:
        starprofile.read_catalogue(missing)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(missing)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_catalogue_is_permission_error(tmp_path):
    path = tmp_path / "locked.dat"
    path.write_text("1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n")
    path.chmod(0)
    with pytest.raises(PermissionError):
        starprofile.read_catalogue(path)


@pytest.mark.parametrize("make, message", [
    (lambda d: (d / "empty.dat").write_text("") and None or d / "empty.dat",
     "no particles read"),
    (lambda d: (d / "blank.dat").write_text("   \n\n") and None or d / "blank.dat",
     "no particles read"),
])
def test_catalogue_without_particles_is_os_error(tmp_path, make, message):
    with pytest.raises(OSError) as raised:
        starprofile.read_catalogue(make(tmp_path))
    assert type(raised.value) is OSError
    assert message in str(raised.value)


def test_a_directory_is_named_as_one(tmp_path):
    for keywords in ({}, {"types": [4]}):
        with pytest.raises(IsADirectoryError) as raised:
            starprofile.read_catalogue(tmp_path, **keywords)
        assert raised.value.errno == errno.EISDIR
        assert raised.value.filename == str(tmp_path)


@pytest.mark.parametrize("text, message", [
    ("1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n2 1.0 0.0 1.0 2.0\n", ": record 2"),
    ("1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n2 1.0 0.0 1.0 2.0 x 0.0 0.0 0.0\n", ": record 2"),
    ("1 1.0 0.0 1.0 2.0 3*1.0 0.0 0.0 0.0\n", ": record 1"),
])
def test_bad_record_is_value_error_naming_file_and_record(tmp_path, text, message):
    path = tmp_path / "bad.dat"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        starprofile.read_catalogue(path)
    assert str(raised.value).startswith(str(path) + message)


def test_unknown_reader_options_are_refused_by_name(tmp_path):
    with pytest.raises(TypeError, match="unexpected keyword argument 'format'"):
        starprofile.read_catalogue(tmp_path / "x.dat", format="hdf5")


# A child with its address space capped a little above what it has: every
# reservation that does not fit must come back as MemoryError, and the
# interpreter must go on afterwards.
MEMORY_CHILD = textwrap.dedent("""
    import resource
    import numpy as np
    import starprofile

    n = 2_000_000
    columns = [np.ones(n), *np.random.default_rng(1).normal(size=(3, n))]
    small = [np.ones(100), *np.random.default_rng(2).normal(size=(3, 100))]
    with open("/proc/self/status") as status:
        vm = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (48 << 20), resource.RLIM_INFINITY))
    for name, call in [("copies", lambda: starprofile.analyse(*columns)),
                       ("annuli", lambda: starprofile.analyse(*small, annuli=2**31 - 1))]:
        try:
            call()
            print(name, "no error")
        except MemoryError as e:
            print(name, "MemoryError:", e)
    print("still running:", starprofile.analyse(*small).particles)
""")


@pytest.mark.skipif("STARPROFILE_SANITIZED" in os.environ,
                    reason="the sanitizer's allocator ends the process at the address-space cap")
def test_failed_reservations_raise_memory_error_and_the_interpreter_goes_on():
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("copies MemoryError: ") and "Error allocating" in lines[0]
    assert lines[1].startswith("annuli MemoryError: ") and "Error allocating" in lines[1]
    assert lines[2] == "still running: 100"
