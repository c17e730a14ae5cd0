"""fit() runs the fitting engine in process on a profile table: the models,
their parameters with errors and correlations, and a verdict for each."""

import math

import numpy as np
import pytest

import starprofile
from conftest import make_catalogue_text

OPTIONS = dict(bins="log", annuli=30, rmax_quantile=0.995, shape="iterative")
MODELS = ("sersic", "king66", "king62", "plummer", "eff")


@pytest.fixture(scope="module")
def king(tmp_path_factory):
    """The ab profile of a King (1966) model (W0 = 6, r0 = 0.25) analysed
    with OPTIONS."""
    directory = tmp_path_factory.mktemp("king")
    catalogue = directory / "king.dat"
    catalogue.write_text(make_catalogue_text(directory, 20000, 3, "--model", "king", "--w0", "6",
                                             "--stretch", "1,0.8,0.6"))
    columns = starprofile.read_catalogue(catalogue)
    return starprofile.analyse(columns["mass"], columns["x"], columns["y"], columns["z"],
                               **OPTIONS).profiles["ab"]


def test_fit_measures_a_king_model_with_errors_and_a_verdict(king, tmp_path):
    plot = tmp_path / "ab.png"
    fit = starprofile.fit(king, plot=plot)
    assert fit["annuli_used"] == len(king.radius)
    assert fit["king66_parameters"] == ["w0", "r0", "sigma0", "rt", "c"]
    assert fit["king66_status"] == "ok", fit["king66_reason"]
    assert fit["king66_reason"] == "none"
    # The truth within four standard errors; r0 along the first axis, which
    # the stretch leaves at 0.25.
    assert abs(fit["king66_w0"] - 6.0) < 4 * fit["king66_w0_err"]
    assert abs(fit["king66_r0"] - 0.25) < 4 * fit["king66_r0_err"]
    assert fit["king66_dof"] == fit["annuli_used"] - 3
    assert math.isclose(fit["king66_chi2r"], fit["king66_deviance"] / fit["king66_dof"])
    assert 0.0 < fit["king66_p_value"] <= 1.0
    correlation = fit["king66_correlation"]
    assert correlation.shape == (5, 5)
    assert np.allclose(np.diag(correlation), 1.0)
    assert np.allclose(correlation, correlation.T)
    assert fit["status"] == ("ok" if fit["sersic_status"] == "ok" else fit["sersic_status"])
    assert plot.read_bytes().startswith(b"\x89PNG")


def test_model_chooses_the_models_and_names_them_in_every_key(king):
    for model in MODELS:
        fit = starprofile.fit(king, model=model)
        prefixes = {key.split("_")[0] for key in fit} - {"annuli", "status", "reason"}
        assert prefixes == {model}
        for name in fit[f"{model}_parameters"]:
            assert math.isfinite(fit[f"{model}_{name}"]) and fit[f"{model}_{name}_err"] > 0
    both = starprofile.fit(king, model=["eff", "king62", "eff"])
    assert "eff_gamma" in both and "king62_rt" in both and "sersic_n" not in both
    with pytest.raises(ValueError, match="no model king; the models are sersic, king66"):
        starprofile.fit(king, model="king")
    with pytest.raises(ValueError, match="named by a string"):
        starprofile.fit(king, model=[3])


def test_fit_radius_keeps_the_annuli_that_lie_within_it(king):
    fit = starprofile.fit(king, model="plummer", fit_radius=1.0)
    assert fit["annuli_used"] == np.count_nonzero(king.r_outer <= 1.0)
    assert fit["plummer_dof"] == fit["annuli_used"] - 2


def test_a_profile_too_short_to_fit_is_not_fitted_with_the_reason():
    rng = np.random.default_rng(4)
    x, y, z = rng.normal(size=(3, 500))
    result = starprofile.analyse(np.ones(500), x, y, z, bins="log", annuli=4)
    fit = starprofile.fit(result.profiles["ab"])
    assert fit["status"] == "not-fitted"
    assert fit["reason"] == ("sersic: too few annuli with light (4, at least 5 needed); "
                             "king66: too few annuli with light (4, at least 5 needed)")
    assert math.isnan(fit["sersic_n"]) and math.isnan(fit["king66_rt_err"])


def test_fit_refuses_what_it_cannot_fit(king):
    rng = np.random.default_rng(4)
    x, y, z = rng.normal(size=(3, 500))
    classic = starprofile.analyse(np.ones(500), x, y, z).profiles["ab"]
    with pytest.raises(ValueError, match="classic profile"):
        starprofile.fit(classic)
    for radius in (0.0, -1.0, math.nan, math.inf):
        with pytest.raises(ValueError, match="fit_radius must be a finite value above 0"):
            starprofile.fit(king, fit_radius=radius)
    with pytest.raises(TypeError):
        starprofile.fit(king, python="/usr/bin/python3")
