"""The module in the shape the field's tools have: positions as one array or
a catalogue dict, results that pickle, tables with units, clear refusals."""

import io
import multiprocessing
import pickle

import numpy as np
import pytest
from astropy import units as u
from astropy.table import QTable

import starprofile

from conftest import run_starprofile_run, STARPROFILE_RUN


def particles(n=2000, seed=5):
    rng = np.random.default_rng(seed)
    positions = rng.normal(size=(n, 3)) * [1.0, 0.6, 0.3] + [3.0, -1.0, 0.5]
    return rng.uniform(0.5, 2.0, n), positions


@pytest.fixture(scope="module", params=[{}, {"annuli": 15, "bins": "log", "shape": "iterative"}],
                ids=["classic", "tables"])
def analysed(request):
    mass, positions = particles()
    return starprofile.analyse(mass, positions=positions, frame=True, **request.param)


def arrays_of(result):
    """Every array of a result and its profiles, by name."""
    found = {name: getattr(result, name) for name in
             ("centre", "scales", "ratios", "axes", "line_of_sight_re")}
    found.update({f"frame{i}": a for i, a in enumerate(result.frame or ())})
    for label, profile in result.profiles.items():
        for column in ("r_rep", "density", "r_inner", "r_outer", "count", "light", "area",
                       "density_err"):
            if hasattr(profile, column):
                found[f"{label}.{column}"] = getattr(profile, column)
    return found


def test_positions_as_one_array_and_as_a_catalogue_dict_give_the_same_bits():
    mass, positions = particles()
    fortran = np.asfortranarray(positions)
    plain = starprofile.analyse(mass, positions[:, 0], positions[:, 1], positions[:, 2],
                                annuli=20, bins="log")
    forms = [starprofile.analyse(mass, positions=positions, annuli=20, bins="log"),
             starprofile.analyse(mass, fortran, annuli=20, bins="log"),
             starprofile.analyse(mass, positions=positions.astype(">f8"), annuli=20, bins="log"),
             starprofile.analyse({"mass": mass, "x": positions[:, 0], "y": positions[:, 1],
                                  "z": positions[:, 2], "id": np.arange(len(mass))},
                                 annuli=20, bins="log")]
    expected = {name: a.tobytes() for name, a in arrays_of(plain).items()}
    for result in forms:
        assert result == plain
        assert {name: a.tobytes() for name, a in arrays_of(result).items()} == expected
        assert (result.r50, result.inside_r50) == (plain.r50, plain.inside_r50)


def test_a_result_pickles_to_an_equal_object(analysed):
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(analysed, protocol))
        assert back == analysed and back is not analysed
        assert {n: a.tobytes() for n, a in arrays_of(back).items()} == \
            {n: a.tobytes() for n, a in arrays_of(analysed).items()}
        for label, profile in analysed.profiles.items():
            assert pickle.loads(pickle.dumps(profile, protocol)) == profile
            assert back.profiles[label].file_text() == profile.file_text()
        assert back.to_table().pformat_all() == analysed.to_table().pformat_all()


def test_equality_sees_every_difference():
    mass, positions = particles()
    result = starprofile.analyse(mass, positions=positions, annuli=10)
    assert result == starprofile.analyse(mass, positions=positions, annuli=10)
    assert result != starprofile.analyse(mass, positions=positions, annuli=11)
    assert result != starprofile.analyse(mass, positions=positions, annuli=10, k=2.0)
    assert result.profiles["ab"] != result.profiles["ac"]
    assert result != "an analysis" and result.__eq__(3) is NotImplemented
    with pytest.raises(TypeError):
        hash(result)


def analyse_in_child(arguments):
    mass, positions = arguments
    return starprofile.analyse(mass, positions=positions, annuli=12, bins="equal-number")


def test_results_cross_process_boundaries_intact():
    inputs = [particles(800, seed) for seed in range(3)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        from_children = pool.map(analyse_in_child, inputs)
    assert from_children == [analyse_in_child(arguments) for arguments in inputs]


def test_to_table_is_the_row_starprofile_run_writes_and_reads_back_with_units(tmp_path):
    mass, positions = particles()
    catalogue = tmp_path / "cat.dat"
    catalogue.write_text("".join(
        f"{i + 1} {m!r} 0.0 {x!r} {y!r} {z!r} 0.0 0.0 0.0\n"
        for i, (m, (x, y, z)) in enumerate(zip(mass, positions))))
    result = starprofile.analyse(mass, positions=positions, annuli=15, bins="log",
                                 length_unit="kpc", light_unit="Lsun")
    table = result.to_table()
    assert isinstance(table, QTable) and len(table) == 1
    row, folder = run_starprofile_run(tmp_path / "run", catalogue, "--threads", "1",
                                      "--length-unit", "kpc", "--light-unit", "Lsun", annuli=15,
                                      bins="log")
    assert table.colnames == list(row)
    program = QTable.read(tmp_path / "run" / "results.ecsv", format="ascii.ecsv")
    for name in table.colnames:
        assert getattr(table[name], "unit", None) == getattr(program[name], "unit", None), name
    assert table["r50"].unit == u.kpc and table["r50"][0] == result.r50 * u.kpc
    assert table["ratio_ba"].unit in (None, u.dimensionless_unscaled)
    for name in table.colnames:
        if name == "catalogue":
            assert table[name].mask[0]
            continue
        value = table[name][0]
        value = getattr(value, "value", value)
        text = row[name]
        if text == "":
            assert np.ma.is_masked(value), name
        elif table[name].dtype.kind == "f":
            assert float(text) == value or (np.isnan(value) and text == "nan"), name
        else:
            assert str(value) == text, name

    written = io.StringIO()
    table.write(written, format="ascii.ecsv")
    back = QTable.read(written.getvalue(), format="ascii.ecsv")
    assert back.colnames == table.colnames
    for name in table.colnames:
        assert getattr(back[name], "unit", None) == getattr(table[name], "unit", None), name
    assert back.pformat_all() == table.pformat_all()

    profile = result.profiles["ab"]
    profile_table = profile.to_table()
    assert profile_table.colnames == (folder / "ab_profile.ecsv").read_text().splitlines()[
        next(i for i, line in enumerate((folder / "ab_profile.ecsv").read_text().splitlines())
             if not line.startswith("#"))].split()
    on_disk = QTable.read(folder / "ab_profile.ecsv", format="ascii.ecsv")
    for name in on_disk.colnames:
        assert np.asarray(profile_table[name]).tobytes() == np.asarray(on_disk[name]).tobytes()
        assert getattr(profile_table[name], "unit", None) == getattr(on_disk[name], "unit", None)
    assert np.array_equal(profile.r_rep, profile_table["r_rep"].value) and profile.radius is profile.r_rep
    assert profile_table["r_rep"].unit == u.kpc
    assert profile_table["density"].unit == u.solLum / u.kpc**2
    classic = starprofile.analyse(mass, positions=positions, length_unit="pc").profiles["ab"]
    assert classic.to_table().colnames == ["r_rep", "density"]
    assert classic.to_table()["r_rep"].unit == u.pc
    assert pickle.loads(pickle.dumps(classic)) == classic
    assert classic != starprofile.analyse(mass, positions=positions).profiles["ab"]


def test_the_version_is_the_programs():
    import subprocess
    done = subprocess.run([str(STARPROFILE_RUN), "--version"], capture_output=True, text=True,
                          check=True)
    assert done.stdout.split() == ["starprofile-run", starprofile.__version__]


ONE = np.ones(4)
GOOD = np.zeros(4)


@pytest.mark.parametrize("call, kind, message", [
    (lambda: starprofile.analyse(ONE, positions=np.zeros((4, 2))), ValueError,
     "analyse: positions must have shape (N, 3); got an array of shape (4, 2)"),
    (lambda: starprofile.analyse(ONE, np.zeros(4)), ValueError,
     "analyse: positions must have shape (N, 3); got an array of shape (4,)"),
    (lambda: starprofile.analyse(ONE, positions=np.zeros((5, 3))), ValueError,
     "analyse: mass and positions must have the same length; got 4 and 5"),
    (lambda: starprofile.analyse(ONE, positions=np.zeros((4, 3), complex)), ValueError,
     "analyse: positions must hold real numbers (float64 or float32); got dtype complex128"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, np.zeros(3)), ValueError,
     "analyse: mass, x, y and z must have the same length; got 4, 4, 4, 3"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, np.zeros((4, 1))), ValueError,
     "analyse: z must be one-dimensional; got an array of shape (4, 1)"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD), TypeError, "analyse: give x, y and z"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, positions=np.zeros((4, 3))), TypeError,
     "analyse: give either positions or x, y and z, not both"),
    (lambda: starprofile.analyse({"mass": ONE, "x": GOOD, "y": GOOD}), ValueError,
     "analyse: the catalogue mapping has no 'z'"),
    (lambda: starprofile.analyse({"mass": ONE, "x": GOOD, "y": GOOD, "z": GOOD}, GOOD), TypeError,
     "analyse: with a catalogue mapping in the place of mass, give no x"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, k="1"), TypeError,
     "analyse: k must be a real number; got str"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, annuli=2.5), TypeError,
     "analyse: annuli must be an integer; got float"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, frame=1), TypeError,
     "analyse: frame must be True or False; got int"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, bins=3), TypeError,
     "analyse: bins must be a str; got int"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, rmax="2"), TypeError,
     "analyse: rmax must be None or a real number; got str"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, length_unit="furlong"), ValueError,
     "analyse: length_unit: 'furlong' is no unit known here"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, mass_unit=3), TypeError,
     "analyse: mass_unit must be None or a str; got int"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, bootstrap=-1), ValueError,
     "analyse: bootstrap must be from 0 to 2**31 - 1 resamples; got -1"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, bootstrap=True), TypeError,
     "analyse: bootstrap must be an integer; got bool"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, seed=-1), ValueError,
     "analyse: seed must be from 0 to 2**64 - 1; got -1"),
    (lambda: starprofile.analyse(ONE, GOOD, GOOD, GOOD, seed=2**64), ValueError,
     "analyse: seed must be from 0 to 2**64 - 1; got 18446744073709551616"),
])
def test_a_wrong_argument_is_named_and_its_values_are_not_shown(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value).startswith(message), str(raised.value)
    assert "array(" not in str(raised.value) and "0., 0." not in str(raised.value)
