#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "io/reader.h"

namespace py = pybind11;

/// starprofile.read_catalogue: the catalogue at `path` (str, bytes or
/// os.PathLike) as a dict of NumPy arrays in catalogue order.
///
/// With `types` and `columns` both None, anything but a FIFO, an HDF5
/// snapshot or compressed text is read by the program's own reader
/// (read_catalogue: "id" int32, "mass", "x", "y", "z", "aux1".."aux4"), so
/// that its values and its failures are the program's; it is read on the
/// CPUs the calling thread may use (read_catalogue_on_threads: the same
/// arrays and failures as on one). Any other catalogue,
/// and any catalogue when a reader option is given, is read by
/// read_any_catalogue: general_columns; its notes become UserWarnings.
///
/// `types`: None, a text "2,3" or an iterable of ints; `columns`: None, a text
/// "mass=2,x=4,y=5,z=6[,id=1]" or a mapping from those names to columns
/// (from 1). Throws py::value_error (naming read_catalogue) for an option the
/// core's parse_types_option or parse_columns_option refuses, py::type_error
/// for one of another type; the reading itself fails as the core does
/// (errors.h translates).
py::dict read_catalogue_file(py::handle path, py::handle types, py::handle columns);

/// The reader options of read_catalogue's `types` and `columns` (each None or
/// as above), refused as read_catalogue refuses them.
ReaderOptions reader_options_from(py::handle types, py::handle columns);

/// The general reader's columns of `set`, taken over without copying: "id"
/// when set.id64 is filled (int64, or uint64 with report.ids_unsigned),
/// "mass", "x", "y", "z", and for an HDF5 snapshot "header": a dict of what
/// report.snapshot holds.
py::dict general_columns(ParticleSet& set, const ReadReport& report);

/// A path (str, bytes or os.PathLike) as the file system's bytes.
std::string file_system_name(py::handle path);
