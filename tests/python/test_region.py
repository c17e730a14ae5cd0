"""analyse()'s region keywords: box, centre, sphere and ids give the very
doubles that starprofile-run gives with --box, --centre, --sphere and --ids,
and their wrong values are refused naming the keyword."""

import struct
import warnings

import numpy as np
import pytest

import starprofile
from conftest import STARPROFILE_RUN, catalogue_text, make_catalogue_text, read_ecsv

import subprocess


def columns(text):
    values = np.loadtxt(text.splitlines())
    return (values[:, 0].astype(np.int64), values[:, 1], values[:, 3], values[:, 4],
            values[:, 5])


def run_row(tmp_path, catalogue, *options):
    out = tmp_path / "out"
    done = subprocess.run([str(STARPROFILE_RUN), "-q", "--no-fit", "-o", str(out), *options,
                           str(catalogue)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return {name: values[0] for name, values in read_ecsv(out / "results.ecsv").items()}


def bits(value):
    return struct.pack("<d", float(value))


def test_the_region_keywords_give_the_programs_doubles(tmp_path):
    ids, mass, x, y, z = columns(make_catalogue_text(tmp_path, 2500, 4, "--scale", "1",
                                                     "--truncate", "0.99"))
    # Across the edges of a box of 100.
    x, y, z = (np.mod(v + 0.25, 100.0) for v in (x, y, z))
    catalogue = tmp_path / "edge.dat"
    catalogue.write_text(catalogue_text(mass, x, y, z))
    members = tmp_path / "members.txt"
    members.write_text("".join(f"{i}\n" for i in ids[::2]) + "424242\n")
    cases = [
        ({"box": 100.0}, ["--box", "100"]),
        ({"box": (100.0, 100.0, 100.0), "sphere": 3.0}, ["--box", "100", "--sphere", "3"]),
        ({"centre": (0.25, 0.25, 0.25), "box": 100}, ["--centre", "0.25,0.25,0.25", "--box",
                                                       "100"]),
        ({"ids": str(members), "id": ids, "box": 100}, ["--ids", str(members), "--box", "100"]),
    ]
    for keywords, options in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = starprofile.analyse(mass, x, y, z, **keywords)
        row = run_row(tmp_path / options[0].strip("-"), catalogue, *options)
        assert result.particles == int(row["selected"]), keywords
        assert bits(result.r50) == bits(row["r50"]), keywords
        for value, name in zip(result.centre, ("centre_x", "centre_y", "centre_z")):
            assert bits(value) == bits(row[name]), keywords
        if "ids" in keywords:
            assert [str(w.message) for w in caught] == [
                "1 of the 1251 ids listed are not among the particles: 424242"]
    assert 1.0 < starprofile.analyse(mass, x, y, z, box=100).r50 < 2.0
    assert starprofile.analyse(mass, x, y, z).r50 > 10.0
    listed = starprofile.analyse(mass, x, y, z, ids=list(ids[::2]), id=ids, box=100)
    assert listed.particles == len(ids[::2])


@pytest.mark.parametrize("keywords, message", [
    ({"box": -1.0}, "analyse: box: the box's edges must be finite and not negative"),
    ({"box": (1.0, 2.0)}, "analyse: box must be one number or three (x, y, z)"),
    ({"centre": (0.0, float("nan"), 0.0)}, "analyse: centre must be finite"),
    ({"centre": 1.0}, "analyse: centre must be three numbers (x, y, z)"),
    ({"sphere": 0.0}, "analyse: sphere must be a finite radius above 0"),
    ({"sphere": 1e-9, "centre": (9.0, 9.0, 9.0)}, "sphere: no particle lies within 1e-09"),
    ({"ids": [1, 2]}, "analyse: ids needs the particles' ids: give them as id"),
    ({"ids": [1, 2], "id": [1, 2]}, "analyse: id must hold one id a particle: 2 ids for 3"),
    ({"ids": [1.5], "id": [1, 2, 3]}, "analyse: ids must be a one-dimensional array of integers"),
    ({"ids": [9], "id": [1, 2, 3]}, "ids: no particle has an id that ids lists"),
])
def test_wrong_regions_are_refused_naming_the_keyword(keywords, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        starprofile.analyse([1.0, 1.0, 1.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 0.0],
                            **keywords)


def test_a_bad_id_file_names_its_line(tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text("1\n# a comment\nx2\n")
    with pytest.raises(ValueError, match="bad.txt: line 3: \"x2\" is not a particle id"):
        starprofile.analyse([1.0, 1.0], [0.0, 1.0], [0.0, 0.0], [0.0, 0.0], ids=bad, id=[1, 2])
