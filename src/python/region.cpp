/*
 * Checks the keywords that restrict an analysis to a region or to listed particles, and carries
 * out the choice by id. apply_region_keywords comes first and fills the settings and the id choice
 * from Python objects; choose_ids then applies that choice to a particle set, and warn_missing_ids
 * reports from the selection it returns. Keywords left as None change nothing.
 */
#include "python/region.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

#include "base/error.h"
#include "io/id_list.h"

namespace {

// `object` as float64 values, one or three of them (`one_for_all`: one
// stands for three).
std::vector<double> reals_of(const py::object& object, const char* name, bool one_for_all) {
    py::array values;
    try {
        values = py::array_t<double, py::array::forcecast>::ensure(object);
    } catch (const py::error_already_set&) {
        // An empty array stands for a failed conversion, so the size test below refuses it with
        // the same message as a wrong count.
        values = py::array();
    }
    if (!values || values.ndim() > 1 ||
        (values.size() != 3 && !(one_for_all && values.size() == 1))) {
        throw py::value_error(std::string("analyse: ") + name + " must be " +
                              (one_for_all ? "one number or three" : "three numbers") +
                              " (x, y, z); got " + py::repr(object).cast<std::string>());
    }
    const auto flat = py::array_t<double>(values.reshape({values.size()}));
    std::vector<double> out(flat.data(), flat.data() + flat.size());
    // One number is spread over the axes: a box of 100 becomes 100, 100, 100.
    if (out.size() == 1) out.assign(3, out[0]);
    return out;
}

std::vector<int64_t> integers_of(const py::object& object, const char* name) {
    const py::array array = py::module_::import("numpy").attr("asarray")(object);
    // The type is judged before any cast, so floats and booleans are refused instead of being
    // quietly turned into integers.
    const char kind = array.dtype().kind();
    if (array.ndim() != 1 || (kind != 'i' && kind != 'u' && !(kind == 'O' && array.size() == 0))) {
        throw py::value_error(
            std::string("analyse: ") + name + " must be a one-dimensional array of integers; got " +
            (array.ndim() != 1 ? std::to_string(array.ndim()) + " dimensions"
                               : "dtype " + py::str(array.dtype()).cast<std::string>()));
    }
    // Unsigned ids above 2^63 - 1 keep their bits, as the readers keep them.
    const py::array wide = kind == 'u' ? array.attr("astype")("uint64").attr("view")("int64")
                                       : array.attr("astype")("int64");
    // Forces contiguous storage, which the pointer range below relies on; a strided array is
    // copied here. Unsigned input was widened to 64 bits before being viewed as signed, so an id
    // of 2^64 - 1 arrives as -1.
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(wide);
    return std::vector<int64_t>(values.data(), values.data() + values.size());
}

}  // namespace

// Values are stored as each keyword is handled, so after a throw settings and choice may be partly
// filled and should not be used.
void apply_region_keywords(const RegionKeywords& given, int64_t particles,
                           AnalysisSettings& settings, IdChoice& choice) {
    if (!given.box.is_none()) {
        const std::vector<double> box = reals_of(given.box, "box", true);
        settings.box = {box[0], box[1], box[2]};
        if (!box_problem(settings.box).empty()) {
            throw py::value_error("analyse: box: " + box_problem(settings.box));
        }
    }
    if (!given.centre.is_none()) {
        const std::vector<double> c = reals_of(given.centre, "centre", false);
        if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))) {
            throw py::value_error("analyse: centre must be finite; got " +
                                  py::repr(given.centre).cast<std::string>());
        }
        settings.centre = Point3{c[0], c[1], c[2]};
    }
    if (!given.sphere.is_none()) {
        const double r = given.sphere.cast<double>();
        // Written as a negated test so that NaN, for which every comparison is false, is refused
        // along with zero, negative and infinite radii.
        if (!(r > 0.0 && std::isfinite(r))) {
            throw py::value_error("analyse: sphere must be a finite radius above 0; got " +
                                  py::repr(given.sphere).cast<std::string>());
        }
        settings.sphere = r;
    }
    // Without ids there is nothing to choose by, so an id array given alone is neither read nor
    // checked.
    if (given.ids.is_none()) return;
    if (given.id.is_none()) {
        throw py::value_error("analyse: ids needs the particles' ids: give them as id");
    }
    choice.given = true;
    // A text or a pathlib path is passed to read_id_list as a name; anything else must be an array
    // of integers.
    choice.listed =
        py::isinstance<py::str>(given.ids) ||
                py::isinstance(given.ids, py::module_::import("pathlib").attr("PurePath"))
            ? read_id_list(py::str(given.ids).cast<std::string>())
            : integers_of(given.ids, "ids");
    choice.particle_ids = integers_of(given.id, "id");
    // Ids belong to particles by position, so the counts have to agree exactly.
    if (static_cast<int64_t>(choice.particle_ids.size()) != particles) {
        throw py::value_error("analyse: id must hold one id a particle: " +
                              std::to_string(choice.particle_ids.size()) + " ids for " +
                              std::to_string(particles) + " particles");
    }
}

IdSelection choose_ids(const IdChoice& choice, ParticleSet& set) {
    if (!choice.given) return IdSelection{};
    // Copied, since choice is const and remains usable for another set. The set must still hold
    // its particles in the order the ids were given.
    set.id64 = choice.particle_ids;
    IdSelection selection = keep_listed_ids(set, choice.listed);
    // Keeping no particle at all is a failure, whereas listed ids that match nothing are only
    // warned about as long as something was kept.
    if (selection.kept == 0) {
        throw_catalogue_failure("", "ids", "no particle has an id that ids lists");
    }
    return selection;
}

void warn_missing_ids(const IdSelection& selection) {
    if (selection.missing == 0) return;
    std::string text = std::to_string(selection.missing) + " of the " +
                       std::to_string(selection.listed) +
                       " ids listed are not among the "
                       "particles: ";
    for (size_t i = 0; i < selection.first_missing.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(selection.first_missing[i]);
    }
    // first_missing may hold just a sample: with 12 missing and 10 stored, the text ends in an
    // ellipsis.
    if (selection.missing > static_cast<int64_t>(selection.first_missing.size())) text += ", ...";
    // A nonzero result means the warning became an exception, as under a filter that turns
    // warnings into errors; the pending Python error is then carried on. The caller must hold the
    // GIL.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}
