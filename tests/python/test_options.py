"""analyse()'s options beyond the classic: the very doubles starprofile-run
gives with the same options, the profile tables' meaning, and the values it
refuses."""

import math
import struct

import numpy as np
import pytest

import starprofile
from conftest import (EXAMPLE, PLANES, catalogue_text, make_catalogue_text, read_ecsv,
                      run_starprofile_run)

TABLE_COLUMNS = ("r_inner", "r_outer", "count", "light", "area", "density", "density_err")


def same_double(text, value):
    """The table's real reads back as `value`, bit for bit (any NaN matches)."""
    value = float(value)
    if math.isnan(value):
        return math.isnan(float(text))
    return struct.pack("<d", float(text)) == struct.pack("<d", value)


def shaped_catalogue(tmp):
    return make_catalogue_text(tmp, 4000, 5, "--masses", "salpeter", "--stretch", "1,0.7,0.4",
                               "--rotate", "10,50,70", "--offset", "3,-2,1")


def flat_catalogue(tmp):
    rng = np.random.default_rng(8)
    x, y = rng.normal(size=(2, 400)) * np.array([[1.0], [0.6]])
    return catalogue_text(rng.uniform(0.5, 2.0, 400), x, y, np.zeros(400))


CASES = {
    "classic": (shaped_catalogue, dict(), {"ab", "ac", "bc"}),
    "log annuli, iterative shape": (shaped_catalogue, dict(bins="log", shape="iterative",
                                                           annuli=30), {"ab", "ac", "bc"}),
    "equal-number to a quantile, by mass": (
        shaped_catalogue, dict(bins="equal-number", rmax_quantile=0.9, weight="mass", annuli=25),
        {"ab", "ac", "bc"}),
    "linear between limits, reduced shape, by number, k and p": (
        shaped_catalogue, dict(rmin=0.05, rmax=3.0, shape="reduced", weight="number",
                               annuli=40, k=2.0, p=2.5), {"ab", "ac", "bc"}),
    "log from a given rmin on the example": (lambda tmp: EXAMPLE.read_text(),
                                             dict(bins="log", rmin=0.01, annuli=12),
                                             {"ab", "ac", "bc"}),
    "flat: the planes with c have no finite radius": (flat_catalogue,
                                                       dict(bins="log", shape="iterative"),
                                                       {"ab"}),
    "rmin beyond every particle: no profile": (lambda tmp: EXAMPLE.read_text(),
                                               dict(rmin=1e6), set()),
}


@pytest.mark.parametrize("case", list(CASES))
def test_analyse_gives_the_doubles_of_starprofile_run_with_the_same_options(case, tmp_path):
    make_text, options, planes = CASES[case]
    catalogue = tmp_path / "catalogue.dat"
    catalogue.write_text(make_text(tmp_path))
    row, folder = run_starprofile_run(tmp_path / "run", catalogue, **options)
    columns = starprofile.read_catalogue(catalogue)
    result = starprofile.analyse(columns["mass"], columns["x"], columns["y"], columns["z"],
                                 **options)

    assert row["status"] == "ok"
    assert int(row["particles"]) == result.particles
    assert int(row["inside_r50"]) == result.inside_r50
    expected = {
        "centre_x": result.centre[0], "centre_y": result.centre[1], "centre_z": result.centre[2],
        "r50": result.r50, "scale_a": result.scales[0], "scale_b": result.scales[1],
        "scale_c": result.scales[2], "ratio_ba": result.ratios[0], "ratio_ca": result.ratios[1],
        "x_re": result.line_of_sight_re[0], "y_re": result.line_of_sight_re[1],
        "z_re": result.line_of_sight_re[2]}
    for axis, name in enumerate("abc"):
        for row_index, coordinate in enumerate("xyz"):
            expected[f"axis_{name}_{coordinate}"] = result.axes[axis, row_index]
    for plane, profile in result.profiles.items():
        expected[f"{plane}_re_circular"] = profile.re_circular
        expected[f"{plane}_re_elliptical"] = profile.re_elliptical
    for name, value in expected.items():
        assert same_double(row[name], value), (name, row[name], value)
    assert row["shape"] == result.shape == options.get("shape", "single")
    assert int(row["shape_iterations"]) == result.shape_iterations
    assert row["shape_converged"] == str(result.shape_converged)

    if not options:
        assert {p for p in PLANES if (folder / f"{p}_profile.dat").exists()} == planes
        for plane, profile in result.profiles.items():
            assert profile.file_text() == (folder / f"{plane}_profile.dat").read_text()
            assert not any(hasattr(profile, name) for name in TABLE_COLUMNS if name != "density")
        return
    assert {p for p in PLANES if (folder / f"{p}_profile.ecsv").exists()} == planes
    assert set(result.profiles) == planes
    for plane, profile in result.profiles.items():
        table = read_ecsv(folder / f"{plane}_profile.ecsv")
        assert profile.count.dtype == np.int64
        assert [int(c) for c in table["count"]] == profile.count.tolist()
        for name, values in [("r_rep", profile.radius)] + [
                (name, getattr(profile, name)) for name in TABLE_COLUMNS if name != "count"]:
            assert values.dtype == np.float64 and len(values) == options.get("annuli", 200)
            assert all(same_double(t, v) for t, v in zip(table[name], values)), (plane, name)


def plane_radii(result):
    """The elliptical radii of each plane from the returned frame, computed
    as the profiles' radii are."""
    a, b, c = result.frame
    s_a, s_b, s_c = result.scales
    radii = {}
    for plane, (u, v, s_u, s_v) in {"ab": (a, b, s_a, s_b), "ac": (a, c, s_a, s_c),
                                     "bc": (b, c, s_b, s_c)}.items():
        vq = v * (s_u / s_v)
        radii[plane] = np.sqrt(u * u + vq * vq)
    return radii


@pytest.mark.parametrize("options", [
    dict(bins="linear", weight="mass"),
    dict(bins="log", weight="mass", shape="iterative"),
    dict(bins="equal-number", weight="number", rmax_quantile=0.75),
    dict(bins="log", weight="number", rmin=0.2, rmax=2.5, shape="reduced"),
], ids=lambda options: " ".join(f"{k}={v}" for k, v in options.items()))
def test_each_annulus_holds_the_particles_its_edges_say(options):
    rng = np.random.default_rng(21)
    n = 3000
    x, y, z = rng.normal(size=(3, n)) * np.array([[2.0], [1.0], [0.5]])
    mass = rng.uniform(0.5, 2.0, n)
    result = starprofile.analyse(mass, x, y, z, annuli=16, frame=True, **options)
    weights = mass if options["weight"] == "mass" else np.ones(n)
    radii = plane_radii(result)
    assert sorted(result.profiles) == list(PLANES)
    for plane, profile in result.profiles.items():
        r = radii[plane]
        assert np.array_equal(profile.r_inner[1:], profile.r_outer[:-1])
        edges = np.append(profile.r_inner, profile.r_outer[-1])
        # side="right": a radius on an inner edge lies in the annulus outside it.
        annulus = np.searchsorted(edges, r, side="right")
        inside = (annulus >= 1) & (annulus <= len(profile.count))
        assert np.array_equal(profile.count,
                              np.bincount(annulus[inside] - 1, minlength=16))
        assert np.array_equal(profile.light,
                              np.bincount(annulus[inside] - 1, weights[inside], minlength=16))
        assert np.array_equal(profile.density, profile.light / profile.area)
        if options["weight"] == "number":
            assert np.array_equal(profile.light, profile.count.astype(float))
        if "rmin" in options:
            assert (profile.r_inner[0], profile.r_outer[-1]) == (options["rmin"], options["rmax"])
        if options["bins"] == "log":
            ratios = profile.r_outer / profile.r_inner
            assert np.allclose(ratios, ratios[0], rtol=1e-12, atol=0)
            assert np.allclose(profile.radius, np.sqrt(profile.r_inner * profile.r_outer),
                               rtol=1e-15, atol=0)
        else:
            assert np.array_equal(profile.radius, (profile.r_inner + profile.r_outer) * 0.5)
        if options["bins"] == "equal-number":
            # Distinct random radii: every annulus holds floor or ceil of n/N.
            ranked = np.sort(r)
            rmax = ranked[math.ceil(0.75 * n) - 1]
            assert profile.r_outer[-1] == rmax
            within = np.count_nonzero(r < rmax)
            assert set(profile.count.tolist()) <= {within // 16, within // 16 + 1}
    assert (result.shape, result.shape_converged) == (options.get("shape", "single"), True)


def test_weights_and_shapes_change_what_they_should():
    rng = np.random.default_rng(3)
    n = 2000
    x, y, z = rng.normal(size=(3, n)) * np.array([[1.6], [1.0], [0.5]])
    mass = np.ones(n)
    # With equal masses, light, mass and number weigh alike up to a factor:
    # the same centre, radii and shape.
    light = starprofile.analyse(mass, x, y, z, bins="log")
    for weight in ("mass", "number"):
        other = starprofile.analyse(mass, x, y, z, bins="log", weight=weight)
        assert np.array_equal(other.centre, light.centre) and other.r50 == light.r50
        assert np.array_equal(other.scales, light.scales)
    # The classic frame and an iterated one differ; the profiles follow the
    # chosen one.
    single = starprofile.analyse(mass, x, y, z, shape="single", bins="log", frame=True)
    iterative = starprofile.analyse(mass, x, y, z, shape="iterative", bins="log", frame=True)
    assert iterative.shape_iterations > 1 and iterative.shape_converged
    assert not np.array_equal(single.scales, iterative.scales)
    assert np.array_equal(single.centre, iterative.centre) and single.r50 == iterative.r50
    assert np.array_equal(iterative.frame[0],
                          starprofile.analyse(mass, x, y, z, shape="iterative", weight="number",
                                              frame=True).frame[0])


GOOD = np.array([1.0, 2.0, 3.0, 4.0])
POSITIONS = (np.array([0.5, -1.0, 2.0, 0.25]), np.array([1.0, 0.0, -0.5, 0.75]),
             np.array([0.0, 0.3, -0.2, 0.1]))


@pytest.mark.parametrize("keywords, message", [
    (dict(bins="Log"), "bins must be 'linear', 'log' or 'equal-number'; got 'Log'"),
    (dict(bins="equal_number"), "got 'equal_number'"),
    (dict(shape=""), "shape must be 'single', 'iterative' or 'reduced'; got ''"),
    (dict(weight="light "), "weight must be 'light', 'mass' or 'number'; got 'light '"),
    (dict(bins="log", annuli=0), "the number of annuli must be at least 1"),
    (dict(shape="iterative", annuli=-5), "the number of annuli must be at least 1"),
    (dict(rmin=-1.0), "rmin must be a finite value of at least 0"),
    (dict(rmin=float("nan")), "rmin must be a finite value of at least 0"),
    (dict(rmax=0.0), "rmax must be a finite value above 0"),
    (dict(rmax=float("inf")), "rmax must be a finite value above 0"),
    (dict(rmax=1.0, rmax_quantile=0.5), "rmax and rmax_quantile exclude each other"),
    (dict(rmax_quantile=0.0), "rmax_quantile must lie in (0, 1]"),
    (dict(rmax_quantile=1.5), "rmax_quantile must lie in (0, 1]"),
    (dict(rmin=2.0, rmax=1.0), "rmin must lie below rmax"),
    (dict(bins="log", rmin=0.0), "log annuli need rmin above 0"),
])
def test_bad_option_values_raise_value_error_naming_them(keywords, message):
    with pytest.raises(ValueError) as raised:
        starprofile.analyse(GOOD, *POSITIONS, **keywords)
    assert str(raised.value).startswith("analyse: ") and message in str(raised.value)


def test_option_values_of_the_wrong_type_raise_type_error():
    for keywords in (dict(bins=1), dict(shape=None), dict(rmin="0.1")):
        with pytest.raises(TypeError):
            starprofile.analyse(GOOD, *POSITIONS, **keywords)


def test_drop_nonfinite_analyses_the_finite_particles_alone():
    rng = np.random.default_rng(11)
    n = 600
    mass = rng.uniform(0.5, 2.0, n)
    x, y, z = rng.normal(size=(3, n))
    mass[7] = np.nan
    x[20] = np.inf
    z[300] = -np.inf
    finite = np.isfinite(mass) & np.isfinite(x) & np.isfinite(y) & np.isfinite(z)
    for options in ({}, {"bins": "log", "shape": "iterative"}):
        dropped = starprofile.analyse(mass, x, y, z, annuli=20, drop_nonfinite=True, **options)
        clean = starprofile.analyse(mass[finite], x[finite], y[finite], z[finite], annuli=20,
                                    **options)
        assert dropped.particles == n - 3
        assert dropped.r50 == clean.r50 and list(dropped.centre) == list(clean.centre)
        assert list(dropped.scales) == list(clean.scales)
    # Weights of 1: the masses weigh nothing, so only the positions count.
    counted = starprofile.analyse(mass, x, y, z, weight="number", drop_nonfinite=True)
    assert counted.particles == n - 2
