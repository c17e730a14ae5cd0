"""read_catalogue() returns the columns that the program reads."""

import gzip
import os
import threading

import numpy as np
import pytest

import starprofile
from conftest import EXAMPLE

COLUMNS = ["id", "mass", "x", "y", "z", "aux1", "aux2", "aux3", "aux4"]
# The order of the nine values on a line.
LINE_ORDER = ["id", "mass", "aux1", "x", "y", "z", "aux2", "aux3", "aux4"]


def test_columns_of_the_bundled_example_are_the_values_on_its_lines():
    columns = starprofile.read_catalogue(str(EXAMPLE))
    assert list(columns) == COLUMNS
    rows = [line.split() for line in EXAMPLE.read_text().splitlines()]
    assert columns["id"].dtype == np.int32
    for name in COLUMNS:
        assert len(columns[name]) == len(rows) == 3000
        position = LINE_ORDER.index(name)
        expected = [int(r[position]) if name == "id" else float(r[position]) for r in rows]
        assert columns[name].tolist() == expected, name


def test_the_program_spellings_of_values(tmp_path):
    path = tmp_path / "spelled.dat"
    path.write_text("5,2.0D0,1,1.0+3\t-1.5e-1 INF 0 0 nan\r\n"
                    "  -6 0.5 0 .25 -0 1E2 0 0 0\n")
    columns = starprofile.read_catalogue(bytes(path))
    assert columns["id"].tolist() == [5, -6]
    assert columns["mass"].tolist() == [2.0, 0.5]
    assert columns["x"].tolist() == [1000.0, 0.25]
    assert columns["y"].tolist() == [-0.15, 0.0] and np.signbit(columns["y"][1])
    assert columns["z"].tolist() == [np.inf, 100.0]
    assert np.isnan(columns["aux4"][0])


def write_snapshot(path, groups, mass_table=(0.0,) * 6):
    """A Gadget-style HDF5 snapshot in one file: groups maps a particle type
    to (coordinates, masses or None, ids or None)."""
    h5py = pytest.importorskip("h5py")
    counts = [len(groups[t][0]) if t in groups else 0 for t in range(6)]
    with h5py.File(path, "w") as f:
        header = f.create_group("Header")
        header.attrs["NumPart_ThisFile"] = np.array(counts, dtype=np.uint32)
        header.attrs["NumPart_Total"] = np.array(counts, dtype=np.uint32)
        header.attrs["MassTable"] = np.array(mass_table, dtype=np.float64)
        header.attrs["NumFilesPerSnapshot"] = 1
        for particle_type, (coordinates, masses, ids) in groups.items():
            group = f.create_group(f"PartType{particle_type}")
            group["Coordinates"] = coordinates
            if masses is not None:
                group["Masses"] = masses
            if ids is not None:
                group["ParticleIDs"] = ids


@pytest.fixture
def snapshot(tmp_path):
    rng = np.random.default_rng(12)
    stars = (rng.normal(size=(50, 3)).astype(np.float32), rng.uniform(0.5, 2.0, 50),
             np.arange(50, dtype=np.uint64) + 2**40)
    dark = (rng.normal(size=(30, 3)), None, np.arange(30, dtype=np.uint64))
    gas = (rng.normal(size=(20, 3)), rng.uniform(1.0, 3.0, 20).astype(np.float32), None)
    path = tmp_path / "snap.hdf5"
    write_snapshot(path, {0: gas, 1: dark, 4: stars}, mass_table=(0.0, 7.5, 0.0, 0.0, 0.0, 0.0))
    return path, {0: gas, 1: dark, 4: stars}


def test_hdf5_snapshots_by_particle_type(snapshot):
    path, groups = snapshot
    stars = starprofile.read_catalogue(path)
    assert list(stars) == ["id", "mass", "x", "y", "z", "header"]
    assert stars["id"].dtype == np.uint64 and stars["header"] == {}
    coordinates, masses, ids = groups[4]
    assert stars["id"].tolist() == ids.astype(np.int64).tolist()
    assert stars["mass"].tolist() == masses.tolist()
    for axis, name in enumerate("xyz"):
        # float32 widened exactly
        assert stars[name].tolist() == coordinates[:, axis].astype(np.float64).tolist()

    for types in ("4,1", [1, 4], (np.int64(4), 1)):
        both = starprofile.read_catalogue(path, types=types)
        # Type by type in increasing number: the dark matter first, with the
        # mass table's mass.
        assert both["mass"].tolist() == [7.5] * 30 + groups[4][1].tolist()
        assert both["id"].tolist() == list(range(30)) + groups[4][2].astype(np.int64).tolist()
    # The gas has no ParticleIDs: no ids at all when it is read.
    with pytest.warns(UserWarning, match="not every group read has ParticleIDs"):
        with_gas = starprofile.read_catalogue(path, types=[0, 4])
    assert list(with_gas) == ["mass", "x", "y", "z", "header"] and len(with_gas["mass"]) == 70
    assert with_gas["mass"][:20].tolist() == groups[0][1].astype(np.float64).tolist()

    with pytest.warns(UserWarning, match="no columns; the column map is passed over"):
        starprofile.read_catalogue(path, columns="mass=1,x=2,y=3,z=4")
    with pytest.raises(OSError, match="no particles"):
        starprofile.read_catalogue(path, types=[2])


def test_unsigned_ids_keep_their_values_and_the_header_comes_along(tmp_path):
    h5py = pytest.importorskip("h5py")
    ids = np.array([2**63, 2**64 - 1, 5], dtype=np.uint64)
    path = tmp_path / "big_ids.hdf5"
    write_snapshot(path, {4: (np.zeros((3, 3)), np.ones(3), ids)})
    with h5py.File(path, "a") as f:
        f["Header"].attrs["Time"] = 0.5
        f["Header"].attrs["BoxSize"] = np.array([10.0, 20.0, 30.0])
        f.create_group("Parameters").attrs["HubbleParam"] = 0.7
    columns = starprofile.read_catalogue(path)
    assert columns["id"].dtype == np.uint64
    assert columns["id"].tolist() == [2**63, 2**64 - 1, 5]
    assert columns["header"] == {"time": 0.5, "hubble_param": 0.7,
                                 "box_size": (10.0, 20.0, 30.0)}

    # Signed ids stay signed.
    write_snapshot(path, {4: (np.zeros((2, 3)), np.ones(2), np.array([-1, 7], dtype=np.int64))})
    assert starprofile.read_catalogue(path)["id"].dtype == np.int64

    # A header value that is no number is the catalogue's failure.
    with h5py.File(path, "a") as f:
        f["Header"].attrs["Redshift"] = np.nan
    with pytest.raises(ValueError, match="/Header/Redshift: is nan, not a number"):
        starprofile.read_catalogue(path)


def test_compressed_and_laid_out_text_through_the_general_reader(tmp_path):
    program = starprofile.read_catalogue(EXAMPLE)
    compressed = tmp_path / "plummer.dat.gz"
    compressed.write_bytes(gzip.compress(EXAMPLE.read_bytes()))
    for columns in (starprofile.read_catalogue(compressed),
                    starprofile.read_catalogue(EXAMPLE, columns="id=1,mass=2,x=4,y=5,z=6")):
        assert list(columns) == ["id", "mass", "x", "y", "z"]
        assert columns["id"].dtype == np.int64
        for name in columns:
            assert columns[name].tolist() == program[name].tolist(), name

    laid_out = tmp_path / "laid_out.txt"
    laid_out.write_text("x y z m\n1.5 -2.0 0.25 3.0\n# a comment\n-1.0 0.5 4.0 1.0\n")
    with pytest.warns(UserWarning, match="header"):
        columns = starprofile.read_catalogue(laid_out,
                                             columns={"x": 1, "y": 2, "z": 3, "mass": 4})
    assert list(columns) == ["mass", "x", "y", "z"]
    assert (columns["mass"].tolist(), columns["x"].tolist(), columns["z"].tolist()) == (
        [3.0, 1.0], [1.5, -1.0], [0.25, 4.0])
    with pytest.raises(FileNotFoundError):
        starprofile.read_catalogue(tmp_path / "missing.gz", columns="mass=1,x=2,y=3,z=4")


def test_a_fifo_is_read_once_by_the_general_reader(tmp_path):
    fifo = tmp_path / "catalogue.fifo"
    os.mkfifo(fifo)
    text = EXAMPLE.read_bytes()
    # The writer opens only once the reader does, and its data must all
    # arrive: the FIFO may be opened by no one else in between.
    writer = threading.Thread(target=lambda: fifo.write_bytes(text))
    writer.start()
    columns = starprofile.read_catalogue(fifo)
    writer.join()
    program = starprofile.read_catalogue(EXAMPLE)
    assert list(columns) == ["id", "mass", "x", "y", "z"]
    assert all(columns[name].tolist() == program[name].tolist() for name in columns)


@pytest.mark.parametrize("keywords, error, message", [
    (dict(types="hdf5"), ValueError, 'read_catalogue: types: "hdf5" in "hdf5" is not a particle type'),
    (dict(types=[1, 1]), ValueError, "type 1 is given twice"),
    (dict(types=[64]), ValueError, '"64" in "64" is not a particle type (0 to 63)'),
    (dict(types=[-1]), ValueError, "is not a particle type"),
    (dict(types=[]), ValueError, "an empty list of particle types"),
    (dict(types=1.5), TypeError, "types must be a text"),
    (dict(types=[1.5]), TypeError, "cannot be interpreted as an integer"),
    (dict(columns="mass=2,x=4"), ValueError,
     'read_catalogue: columns: y is missing in "mass=2,x=4"'),
    (dict(columns={"mass": 2, "x": 2, "y": 3, "z": 4}), ValueError,
     'column 2 is given to both mass and x in "mass=2,x=2,y=3,z=4"'),
    (dict(columns={"mass": "2", "x": 1, "y": 3, "z": 4}), TypeError,
     "cannot be interpreted as an integer"),
    (dict(columns=5), TypeError, "columns must be a text"),
])
def test_reader_options_that_cannot_be_used(keywords, error, message):
    with pytest.raises(error) as raised:
        starprofile.read_catalogue(EXAMPLE, **keywords)
    assert message in str(raised.value)


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two CPUs")
def test_a_read_on_every_cpu_gives_the_arrays_of_a_read_on_one(tmp_path):
    # Some megabytes, so that the file is read in many chunks.
    rng = np.random.default_rng(11)
    n = 60_000
    values = rng.standard_normal((n, 8)) * np.logspace(-30, 30, n)[:, None]
    path = tmp_path / "big.dat"
    with open(path, "w") as out:
        for i, row in enumerate(values):
            out.write(f"{i - 30000} " + " ".join(f"{v:.17g}" for v in row) + "\r\n")
    cpus = os.sched_getaffinity(0)
    # The module reads on the CPUs that the calling thread may use.
    os.sched_setaffinity(0, {min(cpus)})
    try:
        one = starprofile.read_catalogue(path)
    finally:
        os.sched_setaffinity(0, cpus)
    every = starprofile.read_catalogue(path)
    assert list(every) == COLUMNS
    for name in COLUMNS:
        assert every[name].dtype == one[name].dtype, name
        assert np.array_equal(every[name].view(np.uint8), one[name].view(np.uint8)), name
    assert every["id"][0] == -30000 and len(every["mass"]) == n
