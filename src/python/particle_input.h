#pragma once

#include <pybind11/pybind11.h>

#include "python/columns.h"

namespace py = pybind11;

/// The particles of a call to `function` (analyse, analyse_many) in any of
/// the forms it takes: mass, x, y, z as four arrays; mass with positions as
/// one (N, 3) array (given as `positions`, or as x with y and z left None);
/// or one mapping in the place of mass holding "mass", "x", "y", "z" (what
/// read_catalogue returns). Each column as real_column reads it; `keep`
/// receives the arrays the columns point into. Throws py::type_error for
/// forms that are mixed or incomplete, py::value_error naming the argument
/// for a wrong shape, type or length (never showing the values), and for no
/// particles.
ParticleColumns particle_input(py::handle mass, py::handle x, py::handle y, py::handle z,
                               py::handle positions, const char* function, py::object (&keep)[4]);
