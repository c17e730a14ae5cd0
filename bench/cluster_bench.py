#!/usr/bin/python3
"""Benchmark of analyse_many on a Dask cluster against starprofile-run.

    /usr/bin/python3 bench/cluster_bench.py [CATALOGUES] [PARTICLES] [WORKERS...]

Defaults: 200 catalogues of 100000 particles, on 1, 2, 4 and 8 workers. The
catalogues are 8 seeded Plummer spheres of build/make_catalogue in
bench-data/, each under CATALOGUES / 8 names (symbolic links), so that every
run reads the same bytes from the page cache. For each count T it runs
starprofile-run --threads T on all of them (one machine, T threads inside
each catalogue) and analyse_many on a distributed.LocalCluster of T worker
processes of one thread each (the same total threads), both with --no-fit,
and prints the catalogues per second, the cluster's speed-up over
starprofile-run, and the cluster's overhead per task: its wall time per
catalogue times T less starprofile-run --threads 1's time per catalogue
(T = 1 only), and the same on catalogues of 100 particles, where nearly all
is overhead. Checks that both give the same table. Needs build/
(scripts/build) with the module in build/python/.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"
sys.path.insert(0, str(BUILD / "python"))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(BUILD / "python")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])

import distributed  # noqa: E402

import starprofile  # noqa: E402

SOURCES = 8


def catalogues(folder, count, particles):
    data = ROOT / "bench-data"
    data.mkdir(exist_ok=True)
    sources = []
    for seed in range(SOURCES):
        path = data / f"cluster_{particles}_{seed}.dat"
        if not path.exists() or path.stat().st_size == 0:
            partial = path.with_suffix(".tmp")
            subprocess.run([str(BUILD / "make_catalogue"), str(particles), str(20270102 + seed),
                            "--stretch", "1,0.8,0.6", "-o", str(partial)], check=True)
            partial.rename(path)
        sources.append(path)
    names = []
    for index in range(count):
        name = folder / f"cat_{index:04d}.dat"
        name.symlink_to(sources[index % SOURCES])
        names.append(name)
    return names


def run_binary(names, threads, output):
    started = time.perf_counter()
    done = subprocess.run([str(BUILD / "starprofile-run"), "-q", "--no-fit", "--threads",
                           str(threads), "-o", str(output), *map(str, names)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit(f"starprofile-run failed: {done.stderr}")
    return elapsed, (output / "results.ecsv").read_text()


def run_cluster(names, workers, output):
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("starprofile"))
        started = time.perf_counter()
        starprofile.analyse_many(names, client=client, output=output, no_fit=True)
        elapsed = time.perf_counter() - started
    return elapsed, (output / "results.ecsv").read_text()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    particles = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    counts = [int(a) for a in sys.argv[3:]] or [1, 2, 4, 8]
    print(f"{count} catalogues of {particles} particles, {os.cpu_count()} CPUs "
          f"(load average {os.getloadavg()[0]:.1f})", flush=True)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        (scratch / "in").mkdir()
        names = catalogues(scratch / "in", count, particles)
        tiny_folder = scratch / "tiny"
        tiny_folder.mkdir()
        tiny = catalogues(tiny_folder, count, 100)
        print(f"{'T':>3} {'run cat/s':>10} {'cluster cat/s':>14} {'speed-up':>9}")
        single = None
        for threads in counts:
            run_time, run_table = run_binary(names, threads, scratch / f"run{threads}")
            cluster_time, cluster_table = run_cluster(names, threads, scratch / f"dask{threads}")
            if cluster_table != run_table:
                sys.exit(f"T={threads}: the cluster's table is not starprofile-run's")
            if threads == 1:
                single = (run_time, cluster_time)
            print(f"{threads:>3} {count / run_time:>10.1f} {count / cluster_time:>14.1f} "
                  f"{run_time / cluster_time:>9.2f}", flush=True)
        if single is not None:
            overhead = (single[1] - single[0]) / count
            print(f"overhead per task ({particles} particles, 1 worker): "
                  f"{overhead * 1e3:.1f} ms ({single[0] / count * 1e3:.1f} ms a catalogue in "
                  f"starprofile-run)")
        run_time, _ = run_binary(tiny, 1, scratch / "tiny_run")
        cluster_time, _ = run_cluster(tiny, 1, scratch / "tiny_dask")
        print(f"overhead per task (100 particles, 1 worker): "
              f"{(cluster_time - run_time) / count * 1e3:.1f} ms "
              f"({run_time / count * 1e3:.2f} ms a catalogue in starprofile-run)")


if __name__ == "__main__":
    main()
