"""analyse(bootstrap=B, seed=S): starprofile-run's bootstrap, to the bit."""

import pickle

import numpy as np
from astropy import units as u

import starprofile

from conftest import read_ecsv, run_starprofile_run

OPTIONS = {"annuli": 15, "bins": "log", "shape": "iterative"}


def particles(n=1500, seed=11):
    rng = np.random.default_rng(seed)
    positions = rng.normal(size=(n, 3)) * [1.0, 0.7, 0.4]
    return rng.uniform(0.5, 2.0, n), positions


def write_catalogue(path, mass, positions):
    path.write_text("".join(f"{i + 1} {m!r} 0.0 {x!r} {y!r} {z!r} 0.0 0.0 0.0\n"
                            for i, (m, (x, y, z)) in enumerate(zip(mass, positions))))


def test_the_module_bootstrap_is_the_programs_row_for_any_threads(tmp_path):
    mass, positions = particles()
    catalogue = tmp_path / "cat.dat"
    write_catalogue(catalogue, mass, positions)
    row, _ = run_starprofile_run(tmp_path / "run", catalogue, "--threads", "3",
                                 "--bootstrap", "6", "--seed", "77", "--length-unit", "pc",
                                 **OPTIONS)
    one = starprofile.analyse(mass, positions=positions, bootstrap=6, seed=77, threads=1,
                              length_unit="pc", **OPTIONS)
    four = starprofile.analyse(mass, positions=positions, bootstrap=6, seed=77, threads=4,
                               length_unit="pc", **OPTIONS)
    assert one == four
    errors = one.bootstrap
    assert errors["resamples"] == 6 and errors["seed"] == 77
    table = one.to_table()
    assert table.meta["bootstrap"] == 6 and table.meta["seed"] == 77
    named = [k for k in errors if k not in ("resamples", "seed")]
    assert {"r50_err", "ratio_ba_err", "ratio_ca_sphere_spread", "axis_c_angle_err",
            "bc_re_elliptical_err", "z_re_err"} <= set(named)
    for name in named:
        assert row[name] != "", name
        assert float(row[name]) == errors[name], name
        assert u.Quantity(table[name][0]).value == errors[name], name
        assert errors[name] > 0, name
    # The fits' bootstrap columns stay missing: analyse fits nothing.
    fit_columns = [c for c in table.colnames if c.endswith("_boot_err")]
    assert fit_columns and all(row[c] == "" and table[c].mask[0] for c in fit_columns)
    assert table["r50_err"].unit == u.pc and table["ab_re_circular_err"].unit == u.pc
    assert table["ratio_ba_err"].unit in (None, u.dimensionless_unscaled)
    assert np.isclose(errors["r50_err"] / one.r50, 1 / np.sqrt(len(mass)), rtol=0.9)

    assert pickle.loads(pickle.dumps(one)) == one
    other_seed = starprofile.analyse(mass, positions=positions, bootstrap=6, seed=78, **OPTIONS)
    assert other_seed.bootstrap["r50_err"] != errors["r50_err"] and other_seed != one


def test_the_default_seed_is_the_programs_and_no_bootstrap_leaves_none(tmp_path):
    mass, positions = particles(600, 3)
    catalogue = tmp_path / "cat.dat"
    write_catalogue(catalogue, mass, positions)
    row, _ = run_starprofile_run(tmp_path / "run", catalogue, "--bootstrap", "3", **OPTIONS)
    result = starprofile.analyse(mass, positions=positions, bootstrap=3, **OPTIONS)
    assert float(row["r50_err"]) == result.bootstrap["r50_err"]
    assert read_ecsv(tmp_path / "run" / "results.ecsv")  # the program's table reads back
    assert result.to_table().meta["seed"] == 20250101
    plain = starprofile.analyse(mass, positions=positions, **OPTIONS)
    assert plain.bootstrap is None and plain.to_table()["r50_err"].mask[0]
    assert plain.to_table().meta["bootstrap"] == 0
    assert plain != result and pickle.loads(pickle.dumps(plain)) == plain
