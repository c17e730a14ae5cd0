"""fit() runs the weighted fit script on a profile table and returns its
row: the very row that starprofile-run's weighted fit writes."""

import math
import sys

import numpy as np
import pytest

import starprofile
from conftest import PLANES, make_catalogue_text, read_ecsv, run_starprofile_run
from test_options import same_double

OPTIONS = dict(bins="log", annuli=30, rmax_quantile=0.995)


@pytest.fixture(scope="module")
def king(tmp_path_factory):
    """A King model's catalogue and its analysis with OPTIONS."""
    directory = tmp_path_factory.mktemp("king")
    catalogue = directory / "king.dat"
    catalogue.write_text(make_catalogue_text(directory, 20000, 3, "--model", "king", "--w0", "6",
                                             "--stretch", "1,0.8,0.6"))
    columns = starprofile.read_catalogue(catalogue)
    return catalogue, starprofile.analyse(columns["mass"], columns["x"], columns["y"],
                                          columns["z"], **OPTIONS)


def test_fit_gives_the_row_of_starprofile_runs_weighted_fit(king, tmp_path):
    catalogue, result = king
    fit_radius = 2.5
    _, folder = run_starprofile_run(tmp_path / "run", catalogue, "--fit", "weighted",
                                    "--python", sys.executable, "-r", repr(fit_radius),
                                    **OPTIONS)
    for plane in PLANES:
        row = {name: values[0]
               for name, values in read_ecsv(folder / f"{plane}_fit.ecsv").items()}
        plot = tmp_path / f"{plane}.png"
        fit = starprofile.fit(result.profiles[plane], fit_radius=fit_radius, plot=plot)
        assert sorted(fit) == sorted(row)
        assert (fit["status"], fit["reason"]) == (row["status"], row["reason"]) == ("ok", "none")
        assert fit["annuli_used"] == int(row["annuli_used"])
        assert fit["annuli_used"] == np.count_nonzero(
            (result.profiles[plane].radius <= fit_radius) & (result.profiles[plane].count > 0))
        for name, value in fit.items():
            if name not in ("status", "reason", "annuli_used"):
                assert same_double(row[name], value), (plane, name)
        assert plot.read_bytes().startswith(b"\x89PNG")


def test_a_profile_too_short_to_fit_is_not_fitted_with_the_reason():
    rng = np.random.default_rng(4)
    x, y, z = rng.normal(size=(3, 500))
    result = starprofile.analyse(np.ones(500), x, y, z, bins="log", annuli=4)
    fit = starprofile.fit(result.profiles["ab"])
    assert (fit["status"], fit["reason"]) == ("not-fitted", "too few annuli (4, at least 5 needed)")
    assert math.isnan(fit["sersic_n"])


def test_fit_refuses_what_it_cannot_fit(king, tmp_path):
    _, result = king
    profile = result.profiles["ab"]
    rng = np.random.default_rng(4)
    x, y, z = rng.normal(size=(3, 500))
    classic = starprofile.analyse(np.ones(500), x, y, z).profiles["ab"]
    with pytest.raises(ValueError, match="classic profile"):
        starprofile.fit(classic)
    for radius in (0.0, -1.0, math.nan, math.inf):
        with pytest.raises(ValueError, match="fit_radius must be a finite value above 0"):
            starprofile.fit(profile, fit_radius=radius)
    with pytest.raises(FileNotFoundError):
        starprofile.fit(profile, python=str(tmp_path / "missing-python"))
    failing = tmp_path / "failing-python"
    failing.write_text("#!/bin/sh\necho cannot import scipy >&2\nexit 3\n")
    failing.chmod(0o755)
    with pytest.raises(RuntimeError, match="status 3(.|\n)*cannot import scipy"):
        starprofile.fit(profile, python=str(failing))
