/*
 * Brings the accepted call forms down to four columns in the fixed order mass, x, y, z. The form
 * is settled first, by looking only at which arguments are None and whether mass is a mapping;
 * then the arrays are converted, and last their lengths are compared. Slot i of keep owns the
 * memory that column i points into, so the caller holds keep for as long as it reads the columns.
 */
#include "python/particle_input.h"

#include <pybind11/numpy.h>

#include <string>

#include "python/numpy_arrays.h"

namespace {

std::string type_name(py::handle object) {
    return py::str(py::type::of(object).attr("__name__")).cast<std::string>();
}

// Decided by what the object offers, not by its class: a dict has both attributes, while a list
// has __getitem__ but no keys and so stays an array argument.
bool is_mapping(py::handle object) {
    return !py::isinstance<py::array>(object) && py::hasattr(object, "keys") &&
           py::hasattr(object, "__getitem__");
}

py::object mapping_entry(py::handle mapping, const char* key, const char* function) {
    // Asking first turns a missing key into a ValueError that lists the needed names, instead of
    // the mapping's own KeyError.
    if (!mapping.attr("__contains__")(key).cast<bool>()) {
        throw py::value_error(std::string(function) + ": the catalogue mapping has no '" + key +
                              "' (it needs 'mass', 'x', 'y' and 'z', as read_catalogue returns)");
    }
    return mapping.attr("__getitem__")(key);
}

// The three columns of an (N, 3) array, each a strided view of it.
void position_columns(py::handle positions, const char* function, ParticleColumns& columns,
                      py::object (&keep)[4]) {
    py::array array = py::array::ensure(positions);
    if (!array) {
        throw py::value_error(std::string(function) +
                              ": positions cannot be read as a NumPy array; got " +
                              type_name(positions));
    }
    // The number of dimensions is tested first because shape(1) throws on an array with fewer than
    // two. A lone one-dimensional x also ends here, since it was taken for positions.
    if (array.ndim() != 2 || array.shape(1) != 3) {
        throw py::value_error(std::string(function) + ": positions must have shape (N, 3); got " +
                              (array.ndim() == 0 ? std::string("a scalar")
                                                 : "an array of shape " + shape_text(array)));
    }
    // This is Python's array[:, c]. For a C-ordered float64 array of shape (N, 3) each column has
    // a stride of 24 bytes and starts 8 bytes after the one before; no values are copied unless
    // real_column has to convert them.
    const py::slice all{py::none(), py::none(), py::none()};
    for (int c = 0; c < 3; ++c) {
        const py::object column = array[py::make_tuple(all, c)];
        columns[static_cast<size_t>(c) + 1] =
            real_column(column, function, "positions", keep[c + 1]);
    }
}

}  // namespace

ParticleColumns particle_input(py::handle mass, py::handle x, py::handle y, py::handle z,
                               py::handle positions, const char* function, py::object (&keep)[4]) {
    const std::string place = function;
    // Owning objects rather than handles, because entries fetched from a mapping replace them
    // below and may have no other owner.
    py::object mass_object = py::reinterpret_borrow<py::object>(mass);
    py::object xyz[3] = {py::reinterpret_borrow<py::object>(x),
                         py::reinterpret_borrow<py::object>(y),
                         py::reinterpret_borrow<py::object>(z)};
    py::object position_object = py::reinterpret_borrow<py::object>(positions);
    if (is_mapping(mass)) {
        if (!x.is_none() || !y.is_none() || !z.is_none() || !positions.is_none()) {
            throw py::type_error(place +
                                 ": with a catalogue mapping in the place of mass, give no x, y, "
                                 "z or positions");
        }
        mass_object = mapping_entry(mass, "mass", function);
        xyz[0] = mapping_entry(mass, "x", function);
        xyz[1] = mapping_entry(mass, "y", function);
        xyz[2] = mapping_entry(mass, "z", function);
    } else if (!positions.is_none()) {
        if (!x.is_none() || !y.is_none() || !z.is_none()) {
            throw py::type_error(place + ": give either positions or x, y and z, not both");
        }
    } else if (!x.is_none() && y.is_none() && z.is_none()) {
        // analyse(mass, positions): the (N, 3) array in x's place.
        position_object = xyz[0];
    } else if (x.is_none() || y.is_none() || z.is_none()) {
        // Reached when some but not all coordinates are given, as with x and y but no z, or when
        // mass stands alone.
        throw py::type_error(place +
                             ": give x, y and z, or positions as one (N, 3) array, or one "
                             "catalogue mapping (as read_catalogue returns)");
    }

    ParticleColumns columns;
    columns[0] = real_column(mass_object, function, "mass", keep[0]);
    const char* const names[3] = {"x", "y", "z"};
    // From here on, a position_object that is not None means the coordinates came as one array,
    // whichever argument held it.
    if (!position_object.is_none()) {
        position_columns(position_object, function, columns, keep);
    } else {
        for (size_t c = 0; c < 3; ++c) {
            columns[c + 1] = real_column(xyz[c], function, names[c], keep[c + 1]);
        }
    }
    const int64_t n = columns[0].length;
    for (size_t c = 1; c < columns.size(); ++c) {
        if (columns[c].length == n) continue;
        // The three columns cut from one array share its N, so the length of the first speaks for
        // them all.
        if (!position_object.is_none()) {
            throw py::value_error(place + ": mass and positions must have the same length; got " +
                                  std::to_string(n) + " and " + std::to_string(columns[1].length));
        }
        throw py::value_error(
            place + ": mass, x, y and z must have the same length; got " +
            std::to_string(columns[0].length) + ", " + std::to_string(columns[1].length) + ", " +
            std::to_string(columns[2].length) + ", " + std::to_string(columns[3].length));
    }
    // Tested after the lengths, so an empty mass beside three coordinates is reported as a
    // mismatch, not as a lack of particles.
    if (n == 0) throw py::value_error(place + ": no particles (the arrays are empty)");
    return columns;
}
