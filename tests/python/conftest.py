"""Shared fixtures: the built programs and a run of the classic program."""

import csv
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(
    os.environ.get("STARPROFILE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = SOURCE_DIR / "build"
STARPROFILE = pathlib.Path(os.environ.get("STARPROFILE_BINARY", BUILD_DIR / "starprofile"))
MAKE_CATALOGUE = pathlib.Path(
    os.environ.get("MAKE_CATALOGUE_BINARY", BUILD_DIR / "make_catalogue"))
STARPROFILE_RUN = pathlib.Path(
    os.environ.get("STARPROFILE_RUN_BINARY", BUILD_DIR / "starprofile-run"))
EXAMPLE = SOURCE_DIR / "examples" / "plummer3000.dat"

# The catalogue's name, then 0 (the default) for k, p, N and the fit radius.
DEFAULT_ANSWERS = "catalogue\n0\n0\n0\n0\n"
PLANES = ("ab", "ac", "bc")


class ClassicRun:
    """What one run of build/starprofile left: console, status, profile files."""

    def __init__(self, status, out, err, profiles):
        self.status = status
        self.out = out
        self.err = err
        self.profiles = profiles  # plane label -> the text of its profile file

    def line(self, start):
        """The console line that begins with `start`, without its line end."""
        for line in self.out.splitlines():
            if line.startswith(start):
                return line
        raise AssertionError(f"no line starting {start!r} in:\n{self.out}")


def run_classic(directory, catalogue_text, answers=DEFAULT_ANSWERS):
    """Runs the classic program in `directory` on a file "catalogue" holding
    `catalogue_text`, with a stand-in python that skips the fits."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "catalogue").write_text(catalogue_text)
    stub = directory / "stub-bin"
    stub.mkdir(exist_ok=True)
    python = stub / "python"
    python.write_text("#!/bin/sh\nexit 0\n")
    python.chmod(0o755)
    environment = dict(os.environ, PATH=f"{stub}:/usr/bin:/bin")
    done = subprocess.run([str(STARPROFILE)], input=answers, capture_output=True, text=True,
                          cwd=directory, env=environment, check=False)
    profiles = {}
    for plane in PLANES:
        path = directory / f"{plane}_profile.dat"
        if path.exists():
            profiles[plane] = path.read_text()
    return ClassicRun(done.returncode, done.stdout, done.stderr, profiles)


def catalogue_text(mass, x, y, z):
    """Nine-column records with every double written exactly (17 digits)."""
    return "".join(f"{i + 1} {float(m)!r} 0.0 {float(a)!r} {float(b)!r} {float(c)!r} 0.0 0.0 0.0\n"
                   for i, (m, a, b, c) in enumerate(zip(mass, x, y, z)))


def make_catalogue_text(directory, *arguments):
    """The catalogue that build/make_catalogue writes for these arguments."""
    path = pathlib.Path(directory) / "generated.dat"
    subprocess.run([str(MAKE_CATALOGUE), *map(str, arguments), "-o", str(path)], check=True)
    return path.read_text()


def read_ecsv(path):
    """The columns of an ECSV table: name -> list of the fields' texts, in row
    order (a quoted field without its quotes)."""
    lines = [line for line in pathlib.Path(path).read_text().splitlines()
             if not line.startswith("#")]
    rows = list(csv.reader(lines, delimiter=" "))
    return {name: [row[c] for row in rows[1:]] for c, name in enumerate(rows[0])}


RUN_OPTIONS = {"k": "-k", "p": "-p", "annuli": "-n", "bins": "--bins", "rmin": "--rmin",
               "rmax": "--rmax", "rmax_quantile": "--rmax-quantile", "shape": "--shape",
               "weight": "--weight"}


def run_starprofile_run(directory, catalogue, *extra, **options):
    """build/starprofile-run on `catalogue` with analyse()'s keyword options
    spelled as its command-line options (and `extra` arguments; --no-fit
    unless a fit is asked for) into `directory`. Returns results.ecsv's row
    (name -> text) and the catalogue's folder."""
    arguments = []
    for key, value in options.items():
        arguments += [RUN_OPTIONS[key], repr(value) if isinstance(value, float) else str(value)]
    # analyse()'s defaults are the classic's: --classic where no science
    # option is given, else the classic values of the others.
    science = {"bins", "rmin", "rmax", "rmax_quantile", "shape", "weight"}
    if not science & set(options) and "--fit" not in extra:
        arguments.append("--classic")
    else:
        for key, value in (("bins", "linear"), ("shape", "single"), ("annuli", "200")):
            if key not in options:
                arguments += [RUN_OPTIONS[key], value]
        if "rmax" not in options and "rmax_quantile" not in options:
            arguments += ["--rmax-quantile", "1"]
    if "--fit" not in extra:
        arguments.append("--no-fit")
    done = subprocess.run([str(STARPROFILE_RUN), "-q", "-o", str(directory), *arguments, *extra,
                           str(catalogue)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    table = read_ecsv(pathlib.Path(directory) / "results.ecsv")
    row = {name: values[0] for name, values in table.items()}
    return row, pathlib.Path(directory) / pathlib.Path(catalogue).stem


@pytest.fixture
def classic(tmp_path):
    """run_classic in a fresh directory under the test's temporary one."""
    def run(catalogue_text, answers=DEFAULT_ANSWERS):
        return run_classic(tmp_path / "classic", catalogue_text, answers)
    return run
