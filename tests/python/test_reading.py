"""read_catalogue() returns the columns that the program reads."""

import numpy as np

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
