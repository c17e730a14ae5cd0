"""analyse_many on a Dask cluster of worker processes on this machine: the
table starprofile-run writes, a worker killed mid-task losing nothing, and
arrays in memory giving the rows of their files."""

import os
import pathlib
import signal
import subprocess
import threading
import time

import pytest

import starprofile

from conftest import MAKE_CATALOGUE, STARPROFILE_RUN

distributed = pytest.importorskip("distributed")

# Every fifth catalogue is bad in one of these ways.
BAD = {"junk": "this is no catalogue\n", "empty": "", "short": "1 1.0 0.0 2.0\n",
       "nan": "1 nan 0.0 1.0 2.0 3.0 0 0 0\n2 1.0 0.0 1.0 2.0 3.0 0 0 0\n"}


@pytest.fixture(scope="module")
def client():
    if os.environ.get("STARPROFILE_SANITIZED"):
        pytest.skip("worker processes of an instrumented module are too slow to start")
    # Loopback only, no dashboard, nothing read from standard input; the
    # cluster is torn down however the tests end.
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=50) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


@pytest.fixture(scope="module")
def catalogues(tmp_path_factory):
    folder = tmp_path_factory.mktemp("catalogues")
    paths = []
    bad = list(BAD.items())
    for index in range(50):
        path = folder / f"c{index:02d}.dat"
        if index % 5 == 3:
            kind, text = bad[(index // 5) % len(bad)]
            path.write_text(text)
        elif index == 49:
            path = folder / "missing.dat"
        else:
            subprocess.run([str(MAKE_CATALOGUE), "2000", str(index), "--stretch", "1,0.7,0.4",
                            "-o", str(path)], check=True)
        paths.append(path)
    return paths


def run_binary(directory, paths, *options):
    done = subprocess.run([str(STARPROFILE_RUN), "-q", "--threads", "1", "-o", str(directory),
                           *options, *map(str, paths)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, check=False)
    assert done.returncode in (0, 1), done.stderr
    return (pathlib.Path(directory) / "results.ecsv").read_text()


def same_tables(a, b):
    assert a.colnames == b.colnames and len(a) == len(b)
    for name in a.colnames:
        assert a[[name]].pformat(max_lines=-1) == b[[name]].pformat(max_lines=-1), name


@pytest.mark.parametrize("options, settings", [
    (("--no-fit",), {"no_fit": True}),
    (("--no-fit", "-n", "20", "--bins", "log", "--shape", "iterative"),
     {"no_fit": True, "annuli": 20, "bins": "log", "shape": "iterative"}),
])
def test_a_batch_on_the_cluster_is_the_table_and_files_of_starprofile_run(
        client, catalogues, tmp_path, options, settings):
    expected = run_binary(tmp_path / "binary", catalogues, *options)
    table = starprofile.analyse_many(catalogues, client=client, output=tmp_path / "cluster",
                                     **settings)
    assert (tmp_path / "cluster" / "results.ecsv").read_text() == expected
    from astropy.table import QTable
    same_tables(table, QTable.read(expected, format="ascii.ecsv"))
    statuses = list(table["status"])
    assert statuses.count("failed") == 11 and statuses.count("ok") == 39
    assert statuses[3] == statuses[49] == "failed"
    for path in catalogues:
        stem = path.stem
        binary, cluster = tmp_path / "binary" / stem, tmp_path / "cluster" / stem
        if binary.is_dir():
            assert sorted(os.listdir(cluster)) == sorted(os.listdir(binary))
            for name in os.listdir(binary):
                assert (cluster / name).read_bytes() == (binary / name).read_bytes()
    local = starprofile.analyse_many(catalogues, **settings)
    same_tables(local, table)


def test_arrays_in_memory_give_the_rows_of_their_files(client, catalogues):
    good = [path for path in catalogues[:15] if path.exists() and path.stat().st_size > 100]
    from_paths = starprofile.analyse_many(good, client=client, no_fit=True, annuli=30)
    in_memory = [(str(path), starprofile.read_catalogue(path)) for path in good]
    same_tables(starprofile.analyse_many(in_memory, client=client, no_fit=True, annuli=30),
                from_paths)
    unnamed = starprofile.analyse_many([arrays for _, arrays in in_memory], no_fit=True,
                                       annuli=30)
    assert list(unnamed["catalogue"]) == [f"memory-{i}" for i in range(len(good))]
    assert list(unnamed["r50"]) == list(from_paths["r50"])


def executing(dask_worker):
    return [str(task.key) for task in dask_worker.state.executing]


def test_a_worker_killed_mid_task_loses_and_doubles_no_row(client, catalogues, tmp_path):
    # The catalogue in the middle of the batch is a FIFO: its task blocks in
    # the reader until it is fed, so the kill surely lands mid-task.
    fifo = tmp_path / "fed.dat"
    os.mkfifo(fifo)
    batch = list(catalogues[:20])
    batch[10] = fifo
    source = catalogues[11]
    done = {}

    def analyse():
        done["table"] = starprofile.analyse_many(batch, client=client, no_fit=True)

    runner = threading.Thread(target=analyse)
    runner.start()
    try:
        deadline = time.monotonic() + 60
        victim = None
        while victim is None and time.monotonic() < deadline:
            for address, keys in client.run(executing).items():
                if any(key.endswith("-10") for key in keys):
                    victim = address
            time.sleep(0.05)
        assert victim is not None, "the FIFO's task never started"
        pid = client.run(os.getpid, workers=[victim])[victim]
        os.kill(pid, signal.SIGKILL)
        while True:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        # The retried task opens the FIFO afresh; this feeds it.
        with open(fifo, "wb") as feed:
            feed.write(source.read_bytes())
    finally:
        runner.join(120)
    assert not runner.is_alive()
    table = done["table"]
    assert list(table["catalogue"]) == [str(path) for path in batch]
    (tmp_path / "plain").mkdir()
    plain = tmp_path / "plain" / "fed.dat"
    plain.write_bytes(source.read_bytes())
    reference = starprofile.analyse_many([path if path != fifo else plain for path in batch],
                                         no_fit=True)
    for name in table.colnames:
        if name != "catalogue":
            assert table[[name]].pformat(max_lines=-1) == reference[[name]].pformat(max_lines=-1), name


@pytest.mark.parametrize("catalogues, settings, kind, message", [
    (["a/x.dat", "b/x.dat"], {"no_fit": True}, ValueError,
     "analyse_many: 'a/x.dat' and 'b/x.dat' would both write into ./x/"),
    (["results.ecsv.dat"], {"no_fit": True}, ValueError,
     "analyse_many: 'results.ecsv.dat' would write into ./results.ecsv/"),
    (["x.dat"], {"python": "/nonexistent/python3", "classic": True}, ValueError, "analyse_many: "),
    (["x.dat"], {"bins": "cubic"}, ValueError, "analyse_many: --bins"),
    (["x.dat"], {"annuli": 0, "bins": "log"}, ValueError, "analyse_many: "),
    (["x.dat"], {"quiet": True}, TypeError, "analyse_many() got an unexpected keyword argument"),
    (["-"], {}, ValueError, "analyse_many: '-' (standard input)"),
    ([3], {}, TypeError, "analyse_many: catalogue 0 must be a path"),
    ([{"mass": [1.0], "x": [1.0]}], {"no_fit": True}, None, None),
])
def test_a_batch_the_program_would_refuse_is_refused_before_any_task(
        tmp_path, catalogues, settings, kind, message):
    if kind is None:
        table = starprofile.analyse_many(catalogues, **settings)
        assert list(table["status"]) == ["failed"]
        assert table["message"][0] == ("memory-0: analyse_many: the catalogue mapping has no "
                                       "'y' (it needs 'mass', 'x', 'y' and 'z', as "
                                       "read_catalogue returns)")
        return
    with pytest.raises(kind) as raised:
        starprofile.analyse_many(catalogues, **settings)
    assert str(raised.value).startswith(message), str(raised.value)


def test_a_table_kept_across_batches_as_starprofile_run_keeps_it(catalogues, tmp_path):
    good = [path for path in catalogues[:8] if path.exists() and path.stat().st_size > 100]
    first, second = good[:3], good[2:5]
    run_binary(tmp_path / "binary", first, "--no-fit")
    expected = run_binary(tmp_path / "binary", second, "--no-fit")
    starprofile.analyse_many(first, output=tmp_path / "module", no_fit=True)
    table = starprofile.analyse_many(second, output=tmp_path / "module", no_fit=True)
    assert (tmp_path / "module" / "results.ecsv").read_text() == expected
    assert list(table["catalogue"]) == [str(path) for path in second]
    afresh = starprofile.analyse_many(second, output=tmp_path / "module", no_fit=True,
                                      overwrite=True)
    assert (tmp_path / "module" / "results.ecsv").read_text() == run_binary(
        tmp_path / "fresh", second, "--no-fit")
    same_tables(afresh, table)
