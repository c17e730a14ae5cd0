/*
 * Pickles, compares and tabulates profile and analysis results for Python. The state functions
 * write a tuple whose positions are the contract that the from_state functions read back by index,
 * once check_state has confirmed its length. Equality goes field by field through same_value,
 * which recurses into dicts and tuples and lets NaN match NaN. Tables are built by writing ECSV
 * text in C++ and having astropy parse that text. The functions work on Python objects throughout,
 * so the caller must hold the interpreter lock.
 */
#include "python/results.h"

#include <cmath>
#include <span>

#include "io/ecsv.h"
#include "io/ecsv_table.h"
#include "profiles/profile.h"
#include "profiles/profile_table.h"
#include "run/results_table.h"

namespace {

// NaN compares unequal even to itself, so without the second clause an object holding a NaN would
// differ from its own unpickled copy.
bool same_real(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Arrays of one dtype and shape with equal values (NaN equal to NaN), None
// and None, floats equal or both NaN, or tuples and dicts of such, element
// by element; anything else by ==.
bool same_value(py::handle a, py::handle b) {
    // None is settled before the type tests, so a missing column against an array is simply false.
    if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
    if (py::isinstance<py::float_>(a) && py::isinstance<py::float_>(b)) {
        return same_real(a.cast<double>(), b.cast<double>());
    }
    if (py::isinstance<py::dict>(a) && py::isinstance<py::dict>(b)) {
        const py::dict x = py::reinterpret_borrow<py::dict>(a);
        const py::dict y = py::reinterpret_borrow<py::dict>(b);
        if (x.size() != y.size()) return false;
        // With the sizes already equal, finding each key of x in y proves that the key sets match,
        // so y needs no walk of its own. The order of insertion does not count.
        for (const auto& [key, value] : x) {
            if (!y.contains(key) || !same_value(value, y[key])) return false;
        }
        return true;
    }
    const bool array_a = py::isinstance<py::array>(a), array_b = py::isinstance<py::array>(b);
    if (array_a || array_b) {
        // An array against anything else must stop here: the closing == would make NumPy compare
        // element by element, and such a result has no single truth value.
        if (!(array_a && array_b)) return false;
        const py::array x = py::reinterpret_borrow<py::array>(a);
        const py::array y = py::reinterpret_borrow<py::array>(b);
        // Checked by hand because array_equal looks at values only: int64 [1, 2] and float64 [1.0,
        // 2.0] would pass there, but are different here.
        if (!x.dtype().equal(y.dtype()) || x.ndim() != y.ndim()) return false;
        for (py::ssize_t d = 0; d < x.ndim(); ++d) {
            if (x.shape(d) != y.shape(d)) return false;
        }
        // equal_nan is asked for only with the float and complex kinds; NumPy's NaN test is not
        // defined for others such as strings, and would raise.
        const char kind = x.dtype().kind();
        return py::module_::import("numpy")
            .attr("array_equal")(x, y, py::arg("equal_nan") = kind == 'f' || kind == 'c')
            .cast<bool>();
    }
    if (py::isinstance<py::tuple>(a) && py::isinstance<py::tuple>(b)) {
        const py::tuple x = py::reinterpret_borrow<py::tuple>(a);
        const py::tuple y = py::reinterpret_borrow<py::tuple>(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!same_value(x[i], y[i])) return false;
        }
        return true;
    }
    // Mixed number types arrive here too: the int 1 and the float 1.0 are equal by Python's rule,
    // although arrays of those types are not.
    return a.equal(b);
}

// Entries are matched by position, so the same entries in another order count as different.
bool same_meta(const std::vector<EcsvMeta>& a, const std::vector<EcsvMeta>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].value != b[i].value || a[i].number != b[i].number) {
            return false;
        }
    }
    return true;
}

// Guards the fixed indexes used after it. `size` has to follow the matching state function: 13
// fields for a Profile, 15 for an Analysis; a field added there needs the number and the indexes
// changed together.
void check_state(const py::tuple& state, size_t size, const char* what) {
    if (state.size() != size) {
        throw py::value_error(std::string("starprofile.") + what + ": a pickled state of " +
                              std::to_string(state.size()) + " fields, not " +
                              std::to_string(size));
    }
}

// astropy is imported at the call, so a missing installation shows only when a table is asked for.
// The reader takes a string with line breaks as the table itself, not as a file name.
py::object read_qtable(const std::string& text) {
    const py::object qtable = py::module_::import("astropy.table").attr("QTable");
    return qtable.attr("read")(py::str(text), py::arg("format") = "ascii.ecsv");
}

std::vector<double> reals_of(const py::object& column, const char* name) {
    // ensure gives an empty handle instead of throwing when the conversion fails, hence the test
    // of `array` before its dimensions. Integers and float32 are converted to double.
    const auto array = py::array_t<double, py::array::forcecast>::ensure(column);
    if (!array || array.ndim() != 1) {
        throw py::value_error(std::string("Profile.to_table: ") + name +
                              " must be a one-dimensional array of reals");
    }
    const auto a = array.unchecked<1>();
    std::vector<double> values(static_cast<size_t>(a.shape(0)));
    // Access by index follows the array's strides, so a sliced or reversed view is copied in its
    // logical order.
    for (py::ssize_t j = 0; j < a.shape(0); ++j) values[static_cast<size_t>(j)] = a(j);
    return values;
}

}  // namespace

// The arrays enter the tuple as references, not copies. Meta sits at index 11 as a list of (key,
// value, number), the four units at index 12 as a nested tuple.
py::tuple profile_state(const ProfileObject& p) {
    py::list meta;
    for (const EcsvMeta& entry : p.meta) {
        meta.append(py::make_tuple(entry.key, entry.value, entry.number));
    }
    const TableUnits& u = p.units;
    return py::make_tuple(p.label, p.radius, p.density, p.r_inner, p.r_outer, p.count, p.light,
                          p.area, p.density_err, p.re_circular, p.re_elliptical, meta,
                          py::make_tuple(u.length, u.area, u.weight, u.density));
}

ProfileObject profile_from_state(const py::tuple& s) {
    check_state(s, 13, "Profile");
    ProfileObject p;
    p.label = s[0].cast<std::string>();
    p.radius = s[1].cast<py::array>();
    p.density = s[2].cast<py::array>();
    // Indexes 3 to 8 stay plain objects so that the None of a classic profile survives the round
    // trip; radius and density are required to be arrays.
    p.r_inner = s[3];
    p.r_outer = s[4];
    p.count = s[5];
    p.light = s[6];
    p.area = s[7];
    p.density_err = s[8];
    p.re_circular = s[9].cast<double>();
    p.re_elliptical = s[10].cast<double>();
    for (const py::handle entry : s[11]) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        p.meta.push_back(EcsvMeta{pair[0].cast<std::string>(), pair[1].cast<std::string>(),
                                  pair[2].cast<bool>()});
    }
    const py::tuple units = s[12].cast<py::tuple>();
    p.units = TableUnits{units[0].cast<std::string>(), units[1].cast<std::string>(),
                         units[2].cast<std::string>(), units[3].cast<std::string>()};
    return p;
}

// The table goes out as bytes, so its text is kept byte for byte with no UTF-8 decoding on the
// way.
py::tuple analysis_state(const AnalysisObject& r) {
    return py::make_tuple(r.particles, r.centre, r.r50, r.inside_r50, r.scales, r.ratios, r.axes,
                          r.shape, r.shape_iterations, r.shape_converged, r.line_of_sight_re,
                          r.frame, r.profiles, py::bytes(r.table), r.bootstrap);
}

AnalysisObject analysis_from_state(const py::tuple& s) {
    check_state(s, 15, "Analysis");
    AnalysisObject r;
    r.particles = s[0].cast<int64_t>();
    r.centre = s[1].cast<py::array>();
    r.r50 = s[2].cast<double>();
    r.inside_r50 = s[3].cast<int64_t>();
    r.scales = s[4].cast<py::array>();
    r.ratios = s[5].cast<py::array>();
    r.axes = s[6].cast<py::array>();
    r.shape = s[7].cast<std::string>();
    r.shape_iterations = s[8].cast<int>();
    r.shape_converged = s[9].cast<bool>();
    r.line_of_sight_re = s[10].cast<py::array>();
    r.frame = s[11];
    r.profiles = s[12].cast<py::dict>();
    // The cast to std::string takes bytes as well as str, which is what lets the bytes written by
    // analysis_state come back unchanged.
    r.table = s[13].cast<std::string>();
    r.bootstrap = s[14];
    return r;
}

// Units and meta count too: two profiles with the same numbers but another length unit are not
// equal. The label comes first, so different planes are told apart without touching an array.
bool profiles_equal(const ProfileObject& a, const ProfileObject& b) {
    return a.label == b.label && same_value(a.radius, b.radius) &&
           same_value(a.density, b.density) && same_value(a.r_inner, b.r_inner) &&
           same_value(a.r_outer, b.r_outer) && same_value(a.count, b.count) &&
           same_value(a.light, b.light) && same_value(a.area, b.area) &&
           same_value(a.density_err, b.density_err) && same_real(a.re_circular, b.re_circular) &&
           same_real(a.re_elliptical, b.re_elliptical) && same_meta(a.meta, b.meta) &&
           a.units.length == b.units.length && a.units.area == b.units.area &&
           a.units.weight == b.units.weight && a.units.density == b.units.density;
}

// The profiles are compared by Python's dict ==, which asks the Profile objects for their own
// equality; the frame, None or a tuple of arrays, needs the recursion of same_value.
bool analyses_equal(const AnalysisObject& a, const AnalysisObject& b) {
    return a.particles == b.particles && same_value(a.centre, b.centre) &&
           same_real(a.r50, b.r50) && a.inside_r50 == b.inside_r50 &&
           same_value(a.scales, b.scales) && same_value(a.ratios, b.ratios) &&
           same_value(a.axes, b.axes) && a.shape == b.shape &&
           a.shape_iterations == b.shape_iterations && a.shape_converged == b.shape_converged &&
           same_value(a.line_of_sight_re, b.line_of_sight_re) && same_value(a.frame, b.frame) &&
           a.profiles.equal(b.profiles) && a.table == b.table &&
           same_value(a.bootstrap, b.bootstrap);
}

py::object profile_table_object(const ProfileObject& profile) {
    // An r_inner of None is the mark of a classic profile, and this branch then reads only radius
    // and density.
    if (profile.r_inner.is_none()) {
        std::vector<EcsvColumn> columns(2);
        columns[0].name = "r_rep";
        columns[0].reals = reals_of(profile.radius, "r_rep");
        columns[1].name = "density";
        columns[1].reals = reals_of(profile.density, "density");
        columns[0].unit = profile.units.length;
        columns[1].unit = profile.units.density;
        // reals_of checks each column alone, so agreement between the columns has to be tested
        // here.
        if (columns[0].reals.size() != columns[1].reals.size()) {
            throw py::value_error("Profile.to_table: r_rep and density differ in length");
        }
        const std::vector<EcsvMeta> meta = {{"plane", profile.label}};
        return read_qtable(ecsv_table_text(columns, meta));
    }
    ProfileTable table;
    table.r_inner = reals_of(profile.r_inner, "r_inner");
    table.r_outer = reals_of(profile.r_outer, "r_outer");
    table.r_rep = reals_of(profile.radius, "r_rep");
    // Counts skip reals_of because a double holds integers exactly only up to 2^53. The c_style
    // flag makes the data contiguous, as the pointer range in assign below requires.
    const auto count =
        py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(profile.count);
    if (!count || count.ndim() != 1) {
        throw py::value_error("Profile.to_table: count must be a one-dimensional array");
    }
    table.count.assign(count.data(), count.data() + count.shape(0));
    table.light = reals_of(profile.light, "light");
    table.area = reals_of(profile.area, "area");
    table.density = reals_of(profile.density, "density");
    table.density_err = reals_of(profile.density_err, "density_err");
    // The radii set the length that the seven other columns must match: 10 radii with 9 counts
    // throws before any text is written.
    const size_t n = table.r_rep.size();
    for (const size_t size :
         {table.r_inner.size(), table.r_outer.size(), table.count.size(), table.light.size(),
          table.area.size(), table.density.size(), table.density_err.size()}) {
        if (size != n) throw py::value_error("Profile.to_table: the columns differ in length");
    }
    return read_qtable(profile_table_text(table, profile.meta, profile.units));
}

// Parses the text stored with the result, so a later change to the result's arrays does not show
// in this table, unlike a profile's.
py::object analysis_table_object(const AnalysisObject& result) { return read_qtable(result.table); }

// Two empty arrays pass the check and give an empty string. Nothing is put between the lines, so
// any line ending comes from profile_line.
std::string profile_file_text(const ProfileObject& profile) {
    const auto radius = py::array_t<double, py::array::forcecast>::ensure(profile.radius);
    const auto density = py::array_t<double, py::array::forcecast>::ensure(profile.density);
    if (!radius || !density || radius.ndim() != 1 || density.ndim() != 1 ||
        radius.shape(0) != density.shape(0)) {
        throw py::value_error(
            "Profile.file_text: radius and density must be two arrays of equal length");
    }
    const auto r = radius.unchecked<1>();
    const auto d = density.unchecked<1>();
    std::string text;
    for (py::ssize_t j = 0; j < r.shape(0); ++j) text += profile_line(r(j), d(j));
    return text;
}
