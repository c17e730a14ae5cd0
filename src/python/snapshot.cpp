/*
 * Reads particles, derives their light and sums light and mass for Python callers. Each entry
 * point turns its Python arguments into C++ values first, gives up the interpreter lock for the
 * heavy work, and takes it back to build the dict or tuple it returns. The arrays from
 * snapshot_part can be fed to continue_totals file after file, each returned tuple being the next
 * call's start, while whole_light_totals does everything in one call.
 */
#include "python/snapshot.h"

#include <pybind11/numpy.h>

#include <span>
#include <string>
#include <utility>

#include "base/parallel.h"
#include "io/hdf5_snapshot.h"
#include "io/reader.h"
#include "python/numpy_arrays.h"
#include "python/reading.h"
#include "structure/cut_radius.h"
#include "structure/luminosity.h"

namespace {

// The span points into the array held by `keep`, so the caller must keep that alive as long as the
// span is used. A list or a float32 array is refused, not converted.
std::span<const double> reals(const py::handle object, const char* name,
                              py::array_t<double>& keep) {
    if (!py::isinstance<py::array>(object)) {
        throw py::value_error(std::string("_continue_light_totals: ") + name +
                              " must be a NumPy array");
    }
    const py::array array = py::reinterpret_borrow<py::array>(object);
    if (array.ndim() != 1 || !array.dtype().equal(py::dtype::of<double>())) {
        throw py::value_error(std::string("_continue_light_totals: ") + name +
                              " must be a one-dimensional float64 array");
    }
    // A contiguous array is taken as it is; a strided one, such as every second element of
    // another, is copied, since a span needs neighbouring values.
    keep = py::array_t<double, py::array::c_style>::ensure(array);
    return {keep.data(), static_cast<size_t>(keep.shape(0))};
}

// A new sum starts from (0, 0.0, 0.0).
LightTotals totals_of(py::handle start) {
    const py::tuple t = py::reinterpret_borrow<py::object>(start).cast<py::tuple>();
    if (t.size() != 3) {
        throw py::value_error("_continue_light_totals: start must be (count, light, mass)");
    }
    return {t[0].cast<int64_t>(), t[1].cast<double>(), t[2].cast<double>()};
}

}  // namespace

py::dict snapshot_part(py::handle path, py::handle types, double k, double p) {
    const std::string name = file_system_name(path);
    const ReaderOptions options = reader_options_from(types, py::none());
    ParticleSet set;
    ReadReport report;
    {
        py::gil_scoped_release unlocked;
        // On the CPUs the process may use, as the module's text reads are.
        read_hdf5_snapshot_part(name, options.types, set, report, available_cpus());
        // A file may hold no particles of the chosen types; it still yields a dict.
        if (set.count > 0) compute_luminosities(set, k, p);
    }
    py::dict part = general_columns(set, report);
    part["file"] = py::str(name);
    // The luminosities are moved out, so set.luminosity must not be read after this.
    part["light"] = owning_array(std::move(set.luminosity));
    return part;
}

// The order of the calls matters because floating-point addition depends on it: (1e16 + 1) + 1
// gives 1e16, but 1e16 + (1 + 1) gives 1e16 + 2.
py::tuple continue_totals(py::handle start, py::handle light, py::handle mass) {
    const LightTotals from = totals_of(start);
    // Declared outside the unlocked block so that the arrays behind both spans outlive the sum.
    py::array_t<double> keep_light, keep_mass;
    const std::span<const double> l = reals(light, "light", keep_light);
    const std::span<const double> m = reals(mass, "mass", keep_mass);
    if (l.size() != m.size()) {
        throw py::value_error("_continue_light_totals: light and mass must have the same length");
    }
    LightTotals totals;
    {
        py::gil_scoped_release unlocked;
        totals = continue_light_totals(from, l, m);
    }
    return py::make_tuple(totals.count, totals.light, totals.mass);
}

py::dict whole_light_totals(py::handle path, double k, double p, py::handle types,
                            py::handle columns) {
    const std::string name = file_system_name(path);
    ReaderOptions options = reader_options_from(types, columns);
    // The totals need no ids: a snapshot's are then not read.
    options.keep_ids = false;
    ParticleSet set;
    ReadReport report;
    double light = 0.0;
    LightTotals all;
    {
        py::gil_scoped_release unlocked;
        read_any_catalogue(name, options, set, report);
        compute_luminosities(set, k, p);
        // The light reported is this sum; continue_light_totals supplies only the mass.
        light = survey_light(set.luminosity.data(), set.luminosity.size()).sum;
        all = continue_light_totals({}, set.luminosity, set.mass);
    }
    py::dict totals;
    totals["particles"] = set.count;
    totals["light"] = light;
    totals["mass"] = all.mass;
    return totals;
}
