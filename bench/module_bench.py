#!/usr/bin/python3
"""Benchmark of the Python module against the classic program.

    /usr/bin/python3 bench/module_bench.py N [REPS] [equal|salpeter]

Generates (or reuses) the seeded Plummer catalogue of N particles in
bench-data/ that scripts/bench uses, then, REPS times each: the classic
program's whole run on it (fits excluded by a stand-in python) and
starprofile.analyse() on the same particles already in memory, in a fresh
interpreter that loads them from .npy files first. Prints medians, the ratio,
and the peak resident memory of both against the bytes of the arrays they
hold; checks that the module's profiles are the classic program's files.
Needs build/ (scripts/build) with the module in build/python/.
"""

import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"
PLANES = ("ab", "ac", "bc")
MIB = 1 << 20


def catalogue_path(n, masses):
    data = ROOT / "bench-data"
    data.mkdir(exist_ok=True)
    path = data / f"plummer_{n}_{masses}.dat"
    if not path.exists() or path.stat().st_size == 0:
        print(f"generating {path}", flush=True)
        partial = path.with_suffix(".dat.tmp")
        subprocess.run([str(BUILD / "make_catalogue"), str(n), "20261222", "--stretch",
                        "1,0.8,0.6", "--rotate", "20,30,40", "--masses", masses, "-o",
                        str(partial)], check=True)
        partial.rename(path)
    return path


def run_classic(work, catalogue):
    """Seconds and peak resident bytes of one whole run, and its profile files."""
    stub = work / "bin"
    stub.mkdir(exist_ok=True)
    (stub / "python").write_text("#!/bin/sh\nexit 0\n")
    (stub / "python").chmod(0o755)
    run = work / "classic"
    run.mkdir(exist_ok=True)
    environment = dict(os.environ, PATH=f"{stub}:/usr/bin:/bin")
    # GNU time reports the peak of the program alone: a child forked from
    # this interpreter would start with the interpreter's peak.
    report = work / "time.txt"
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report),
                           str(BUILD / "starprofile")], cwd=run, env=environment,
                          input=f"{catalogue}\n0\n0\n0\n0\n", text=True,
                          stdout=subprocess.DEVNULL, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"starprofile ended with status {done.returncode}")
    peak = int(report.read_text().split()[-1]) * 1024
    files = {p: (run / f"{p}_profile.dat").read_text() for p in PLANES
             if (run / f"{p}_profile.dat").exists()}
    return seconds, peak, files


def analyse_in_fresh_interpreter(arrays_dir):
    """The child below: times analyse() on arrays loaded from .npy files."""
    environment = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    # Started by GNU time, which is small: a process forked from this
    # interpreter would start with its peak, which Linux keeps through exec.
    done = subprocess.run(["/usr/bin/time", "-f", "", sys.executable, __file__, "--child",
                           str(arrays_dir)],
                          env=environment, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def child(arrays_dir):
    import numpy as np
    import starprofile

    arrays = [np.load(pathlib.Path(arrays_dir) / f"{name}.npy") for name in ("mass", "x", "y", "z")]
    loaded_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    start = time.perf_counter()
    result = starprofile.analyse(*arrays)
    seconds = time.perf_counter() - start
    peak_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    texts = {plane: profile.file_text() for plane, profile in result.profiles.items()}
    print(json.dumps({"seconds": seconds, "loaded_rss": loaded_rss, "peak_rss": peak_rss,
                      "input_bytes": sum(a.nbytes for a in arrays), "profiles": texts}))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    masses = sys.argv[3] if len(sys.argv) > 3 else "equal"
    catalogue = catalogue_path(n, masses)

    sys.path.insert(0, str(BUILD / "python"))
    import numpy as np
    import starprofile

    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        start = time.perf_counter()
        columns = starprofile.read_catalogue(catalogue)
        read_seconds = time.perf_counter() - start
        for name in ("mass", "x", "y", "z"):
            np.save(work / f"{name}.npy", columns[name])
        del columns

        classic_runs, module_runs = [], []
        for _ in range(reps):
            classic_runs.append(run_classic(work, catalogue))
            module_runs.append(analyse_in_fresh_interpreter(work))

    classic_s = statistics.median(r[0] for r in classic_runs)
    classic_rss = max(r[1] for r in classic_runs)
    module_s = statistics.median(r["seconds"] for r in module_runs)
    loaded_rss = max(r["loaded_rss"] for r in module_runs)
    peak_rss = max(r["peak_rss"] for r in module_runs)
    inputs = module_runs[0]["input_bytes"]
    same = all(r["profiles"] == classic_runs[0][2] for r in module_runs)
    # Alive at the analysis' peak (the profile of a plane): its copies of mass
    # and positions (32 bytes a particle), the luminosities (8), the principal
    # coordinates (24) and one plane's elliptical radii (8).
    held = 72 * n
    # The classic program's: nine catalogue arrays (68), luminosities,
    # coordinates and radii (40).
    classic_held = 108 * n

    print(f"particles            {n} ({masses} masses), {reps} repetitions")
    print(f"classic whole run    {classic_s:.3f} s (median), peak {classic_rss / MIB:.1f} MB "
          f"for {classic_held / MIB:.1f} MB of arrays ({classic_rss / classic_held:.3f})")
    print(f"read_catalogue       {read_seconds:.3f} s (once)")
    print(f"analyse in memory    {module_s:.3f} s (median); the classic run takes "
          f"{classic_s / module_s:.2f} x as long")
    print(f"module peak memory   {peak_rss / MIB:.1f} MB: {loaded_rss / MIB:.1f} MB with the "
          f"inputs loaded ({inputs / MIB:.1f} MB of arrays), "
          f"+{(peak_rss - loaded_rss) / MIB:.1f} MB in analyse for {held / MIB:.1f} MB of "
          f"arrays ({(peak_rss - loaded_rss) / held:.3f})")
    print(f"profiles             {'identical to' if same else 'DIFFERENT from'} the classic "
          f"program's files")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child(sys.argv[2])
    else:
        main()
