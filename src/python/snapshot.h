#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

/// The first stage of the analysis of a snapshot spread over machines: each
/// file of a split HDF5 snapshot read where it lies, with its luminosities,
/// and the light totals continued file after file in the snapshot's order,
/// so that they are the single-machine sums to the last bit (see
/// doc/distributed.md).

/// _snapshot_part(path, types, k, p): the particles that the file holds
/// (read_hdf5_snapshot_part) as a dict of float64 arrays "mass", "x", "y",
/// "z" and "light" (L = k * m**p, as the analysis computes it), with "id"
/// (int64) when every group has ids, and "file" the path. Reads without the
/// interpreter lock; fails as the reader does (errors.h).
py::dict snapshot_part(py::handle path, py::handle types, double k, double p);

/// _continue_light_totals(start, light, mass): the tuple (count, light sum,
/// mass sum) `start` continued over the arrays in order
/// (continue_light_totals). py::value_error naming the argument for arrays
/// that are not one-dimensional float64 of equal length.
py::tuple continue_totals(py::handle start, py::handle light, py::handle mass);

/// light_totals(catalogue, *, k, p, types, columns): the single machine's
/// totals of the whole catalogue as starprofile-run reads it: a dict
/// "particles", "light" (the analysis's own sum, survey_light's) and "mass".
py::dict whole_light_totals(py::handle path, double k, double p, py::handle types,
                            py::handle columns);
