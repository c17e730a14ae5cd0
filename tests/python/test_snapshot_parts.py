"""The first stage of one snapshot spread over workers: each file of a split
HDF5 snapshot read on its own, the light totals continued file by file, equal
to the single machine's bit for bit."""

import numpy as np
import pytest

import starprofile

h5py = pytest.importorskip("h5py")


def write_split_snapshot(folder, parts, stars_have_masses=True):
    """Files snap.<n>.hdf5, part n holding parts[n] = {type: (coordinates,
    masses)}; types without masses take MassTable's 0.5."""
    totals = [sum(len(part.get(t, ((), None))[0]) for part in parts) for t in range(6)]
    names = []
    for number, part in enumerate(parts):
        name = folder / f"snap.{number}.hdf5"
        with h5py.File(name, "w") as f:
            header = f.create_group("Header")
            header.attrs["NumPart_ThisFile"] = np.array(
                [len(part.get(t, ((), None))[0]) for t in range(6)], dtype=np.uint32)
            header.attrs["NumPart_Total"] = np.array(totals, dtype=np.uint32)
            header.attrs["MassTable"] = np.array([0, 0, 0.5, 0, 0, 0], dtype=np.float64)
            header.attrs["NumFilesPerSnapshot"] = np.int32(len(parts))
            for t, (coordinates, masses) in part.items():
                if len(coordinates) == 0:
                    continue
                group = f.create_group(f"PartType{t}")
                group.create_dataset("Coordinates", data=coordinates)
                if masses is not None:
                    group.create_dataset("Masses", data=masses)
        names.append(name)
    return names


@pytest.fixture
def split_snapshot(tmp_path):
    rng = np.random.default_rng(21)
    parts = []
    # Uneven parts, one with no star, lights spread over decades so that the
    # order of the sums shows in the last bits.
    for size in (3000, 0, 1700, 4100, 1):
        part = {4: (rng.normal(size=(size, 3)), rng.lognormal(0.0, 1.5, size))}
        part[2] = (rng.normal(size=(size // 3, 3)).astype(np.float32), None)
        parts.append(part)
    return write_split_snapshot(tmp_path, parts)


@pytest.fixture(scope="module")
def client():
    import os
    if os.environ.get("STARPROFILE_SANITIZED"):
        pytest.skip("worker processes of an instrumented module are too slow to start")
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=50) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


@pytest.mark.parametrize("types, k, p", [(None, 1.0, 3.5), ("2,4", 0.7, 2.25), ("2", 1.0, 1.0)])
@pytest.mark.parametrize("where", ["here", "cluster"])
def test_totals_file_by_file_are_the_single_machines_bit_for_bit(split_snapshot, request, where,
                                                                   types, k, p):
    client = request.getfixturevalue("client") if where == "cluster" else None
    whole = starprofile.light_totals(split_snapshot[2], k=k, p=p, types=types)
    shuffled = [split_snapshot[i] for i in (3, 0, 4, 2, 1)]
    spread = starprofile.snapshot_light_totals(shuffled, client=client, k=k, p=p, types=types)
    assert spread["particles"] == whole["particles"]
    assert spread["light"].hex() == whole["light"].hex()
    assert spread["mass"].hex() == whole["mass"].hex()
    assert spread["files"] == [str(name) for name in split_snapshot]
    assert sum(spread["counts"]) == whole["particles"] and spread["counts"][1] == 0
    # The parts, one after another, are the whole snapshot's particles in its order.
    parts = (client.gather(spread["parts"]) if client else
             [starprofile._snapshot_part(name, types, k, p) for name in spread["files"]])
    read = starprofile.read_catalogue(split_snapshot[0], types=types)
    for column in ("mass", "x", "y", "z"):
        joined = np.concatenate([part[column] for part in parts])
        assert joined.tobytes() == read[column].tobytes(), column
    # Per-file sums added up afterwards are a sum in another order: not the
    # analysis's (shown here to make sure the fixture tells them apart).
    if types is None:
        partial = sum(float(np.sum(part["light"])) for part in parts)
        assert partial.hex() != whole["light"].hex()


def test_an_incomplete_or_unnumbered_list_of_files_is_refused(split_snapshot, tmp_path):
    with pytest.raises(ValueError, match=r"the file numbers are \[0, 1, 3, 4\]"):
        starprofile.snapshot_light_totals([n for i, n in enumerate(split_snapshot) if i != 2])
    with pytest.raises(ValueError, match="the name has no file number"):
        starprofile.snapshot_light_totals([tmp_path / "snap.hdf5"])
    with pytest.raises(ValueError, match="no files"):
        starprofile.snapshot_light_totals([])


def test_a_split_snapshot_given_whole_to_analyse_many_is_one_row_as_in_starprofile_run(
        split_snapshot, tmp_path):
    import subprocess
    from conftest import STARPROFILE_RUN, read_ecsv
    names = [str(name) for name in split_snapshot]
    done = subprocess.run([str(STARPROFILE_RUN), "-q", "--no-fit", "--threads", "1", "-o",
                           str(tmp_path / "binary"), *names], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, check=False)
    assert done.returncode == 0, done.stderr
    table = starprofile.analyse_many(names, output=tmp_path / "module", no_fit=True)
    assert len(table) == 1 and table["catalogue"][0] == names[0]
    assert ((tmp_path / "module" / "results.ecsv").read_text()
            == (tmp_path / "binary" / "results.ecsv").read_text())
    assert read_ecsv(tmp_path / "module" / "results.ecsv")["particles"] == [
        str(starprofile.light_totals(names[0])["particles"])]
