"""analyse() on the arrays that the classic program reads gives the very
doubles it prints and the very profile files it writes."""

import math
import struct

import numpy as np
import pytest

import starprofile
from conftest import EXAMPLE, PLANES, catalogue_text, make_catalogue_text

CENTRE_LABEL = " Robust lum-weighted center: "
R50_LABEL = " Beregner akser for kernen indenfor R50 ="
INSIDE_LABEL = " Antal partikler indenfor R50:"
SCALES_LABEL = "Axis scales (a,b,c):"
RATIOS_LABEL = "Axis ratios b/a, c/a: "
FREE_FORMAT_REAL_WIDTH = 25


def fields(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


def same_double(text, value):
    """The printed real reads back as `value`, bit for bit (a NaN prints
    without its sign, so any NaN matches)."""
    if math.isnan(value):
        return text.strip() == "NaN"
    return struct.pack("<d", float(text)) == struct.pack("<d", value)


def tied_catalogue():
    # A symmetric lattice, every point twice: many equal distances and equal
    # light, so the order quicksort leaves among ties decides the sums.
    points = [(i, j, k) for i in range(-2, 3) for j in range(-2, 3) for k in range(-1, 2)]
    points = points + points[::-1]
    mass = [1.0 + (abs(i) + abs(j)) % 2 for i, j, _ in points]
    return catalogue_text(mass, *zip(*[(0.5 * i, 0.25 * j, 0.125 * k) for i, j, k in points]))


def random_catalogue(seed, n, masses):
    rng = np.random.default_rng(seed)
    x, y, z = rng.normal(size=(3, n)) * np.array([[2.0], [1.0], [0.5]])
    return catalogue_text(masses(rng, n), x, y, z)


def planar_positions():
    rng = np.random.default_rng(8)
    x, y = rng.normal(size=(2, 400)) * np.array([[1.0], [0.6]])
    return x, y, np.zeros(400)


CASES = {
    "bundled example": (lambda tmp: EXAMPLE.read_text(), "catalogue\n0\n0\n0\n0\n",
                        dict()),
    "salpeter masses, k, p and N given": (
        lambda tmp: make_catalogue_text(tmp, 4000, 5, "--masses", "salpeter", "--stretch",
                                        "1,0.7,0.4", "--rotate", "10,50,70", "--offset",
                                        "3,-2,1"),
        "catalogue\n2.0\n2.5\n37\n0\n", dict(k=2.0, p=2.5, annuli=37)),
    "ties": (lambda tmp: tied_catalogue(), "catalogue\n0\n0\n0\n0\n", dict()),
    "one particle": (lambda tmp: "7 2.0 0.0 0.5 -1.5 3.0 0.0 0.0 0.0\n",
                     "catalogue\n0\n0\n0\n0\n", dict()),
    "on one line: no plane present": (lambda tmp: catalogue_text([1.0] * 9, [0.0] * 9, [0.0] * 9,
                                                   [float(i) for i in range(9)]),
                        "catalogue\n0\n0\n0\n0\n", dict()),
    "flat: the planes with c absent": (lambda tmp: catalogue_text(np.ones(400), *planar_positions()),
                                       "catalogue\n0\n0\n0\n0\n", dict()),
    "zero light": (lambda tmp: random_catalogue(3, 500, lambda rng, n: np.zeros(n)),
                   "catalogue\n0\n0\n0\n0\n", dict()),
    "NaN masses": (
        lambda tmp: random_catalogue(
            4, 500, lambda rng, n: np.where(np.arange(n) % 50 == 7, np.nan, rng.uniform(
                0.5, 2.0, n))),
        "catalogue\n0\n0\n0\n0\n", dict()),
    "one annulus, negative exponent": (
        lambda tmp: random_catalogue(5, 300, lambda rng, n: rng.uniform(0.1, 3.0, n)),
        "catalogue\n1.5\n-1.0\n1\n0\n", dict(k=1.5, p=-1.0, annuli=1)),
}


@pytest.mark.parametrize("case", list(CASES))
def test_analyse_gives_what_the_classic_program_prints_and_writes(case, tmp_path, classic):
    make_text, answers, keywords = CASES[case]
    text = make_text(tmp_path)
    run = classic(text, answers)
    assert run.status == 0, run.err
    assert run.out.endswith(" Analysis complete.\n")

    path = tmp_path / "classic" / "catalogue"
    columns = starprofile.read_catalogue(path)
    result = starprofile.analyse(columns["mass"], columns["x"], columns["y"], columns["z"],
                                 **keywords)

    # Each of the three reals: a blank, then 25 characters.
    centre_fields = fields(run.line(CENTRE_LABEL)[len(CENTRE_LABEL):], 1 + FREE_FORMAT_REAL_WIDTH)
    assert len(centre_fields) == 3
    assert all(same_double(f, c) for f, c in zip(centre_fields, result.centre)), centre_fields

    ff = starprofile._fixed_field
    assert run.line(R50_LABEL) == R50_LABEL + ff(result.r50, 12, 6)
    assert int(run.line(INSIDE_LABEL)[len(INSIDE_LABEL):]) == result.inside_r50
    assert run.line(SCALES_LABEL) == SCALES_LABEL + "".join(ff(s, 12, 6) for s in result.scales)
    assert run.line(RATIOS_LABEL) == RATIOS_LABEL + "".join(ff(r, 8, 4) for r in result.ratios)

    assert sorted(result.profiles) == sorted(run.profiles)
    for plane, file_text in run.profiles.items():
        profile = result.profiles[plane]
        assert profile.label == plane
        assert profile.file_text() == file_text
        assert len(profile.radius) == len(profile.density) == max(keywords.get("annuli", 200), 0)


def test_planes_without_extent_are_absent():
    # A flat catalogue (z = 0) has no extent along c: only ab is written. The
    # table above shows that the classic program agrees.
    x, y, _ = planar_positions()
    assert list(starprofile.analyse(np.ones(len(x)), x, y, np.zeros(len(x))).profiles) == ["ab"]
