// starprofile: the Python front end. It turns arrays into a ParticleSet,
// runs the core without the interpreter lock, and hands the results back as
// NumPy arrays; the core's failures become Python exceptions (errors.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "profiles/analysis.h"
#include "profiles/analysis_checks.h"
#include "python/columns.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/fit.h"
#include "python/numpy_arrays.h"
#include "python/reading.h"
#include "python/region.h"
#include "python/results.h"

namespace py = pybind11;

namespace {

/// analyse's keywords as given, before they become the core's settings.
struct AnalyseKeywords {
    double k = 1.0;
    double p = 3.5;
    int64_t annuli = 200;
    bool frame = false;
    std::string bins, shape, weight;
    std::optional<double> rmin, rmax, rmax_quantile;
    int threads = 1;
    bool drop_nonfinite = false;
    RegionKeywords region;
};

/// The value of `Enum` whose name (by `name_of`) is `given`, among `values`.
/// Throws py::value_error naming the keyword and the allowed names otherwise.
template <typename Enum, size_t N>
Enum enum_from_name(const std::string& given, const char* keyword,
                    const std::array<Enum, N>& values, std::string_view (*name_of)(Enum)) {
    std::string text = "analyse: ";
    text.append(keyword).append(" must be ");
    for (size_t i = 0; i < N; ++i) {
        if (name_of(values[i]) == given) return values[i];
        text.append(i == 0 ? "" : (i + 1 == N ? " or " : ", "));
        text.append("'").append(name_of(values[i])).append("'");
    }
    text.append("; got '").append(given).append("'");
    throw py::value_error(text);
}

/// The core's settings from analyse's keywords, each taken as given. Throws
/// py::value_error for a name that is none of the allowed ones and with
/// settings_problem's line for options that do not go together.
AnalysisSettings settings_from_keywords(const AnalyseKeywords& given) {
    if (given.annuli < std::numeric_limits<int32_t>::min() ||
        given.annuli > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("analyse: annuli must fit in 32 bits; got " +
                              std::to_string(given.annuli));
    }
    // The profiles need at least one annulus (the classic program's
    // "no annuli" gives empty profiles, which no caller here wants).
    if (given.annuli < 1) {
        throw py::value_error("analyse: the number of annuli must be at least 1; got " +
                              std::to_string(given.annuli));
    }
    AnalysisSettings settings;
    settings.k = given.k;
    settings.p = given.p;
    settings.annulus_count = static_cast<int32_t>(given.annuli);
    settings.keep_frame = given.frame;
    settings.bins = enum_from_name(given.bins, "bins",
                                   std::array{BinKind::Linear, BinKind::Log, BinKind::EqualNumber},
                                   &bin_kind_name);
    settings.shape = enum_from_name(
        given.shape, "shape",
        std::array{ShapeMethod::Single, ShapeMethod::Iterative, ShapeMethod::Reduced},
        &shape_method_name);
    settings.weight = enum_from_name(
        given.weight, "weight", std::array{Weighting::Light, Weighting::Mass, Weighting::Number},
        &weighting_name);
    settings.rmin = given.rmin;
    settings.rmax = given.rmax;
    settings.rmax_quantile = given.rmax_quantile;
    if (given.threads < 1) {
        throw py::value_error("analyse: threads must be at least 1; got " +
                              std::to_string(given.threads));
    }
    settings.threads = given.threads;
    if (const std::string problem = settings_problem(settings); !problem.empty()) {
        throw py::value_error("analyse: " + problem);
    }
    return settings;
}

ParticleColumns particle_columns(py::handle mass, py::handle x, py::handle y, py::handle z,
                                 py::object (&keep)[4]) {
    const py::handle objects[4] = {mass, x, y, z};
    const char* const names[4] = {"mass", "x", "y", "z"};
    ParticleColumns columns;
    for (size_t c = 0; c < columns.size(); ++c) {
        columns[c] = real_column(objects[c], "analyse", names[c], keep[c]);
    }
    const int64_t n = columns[0].length;
    for (const RealColumn& column : columns) {
        if (column.length != n) {
            throw py::value_error("analyse: mass, x, y and z must have the same length; got " +
                                  std::to_string(columns[0].length) + ", " +
                                  std::to_string(columns[1].length) + ", " +
                                  std::to_string(columns[2].length) + ", " +
                                  std::to_string(columns[3].length));
        }
    }
    if (n == 0) throw py::value_error("analyse: no particles (the arrays are empty)");
    return columns;
}

py::array small_array(std::initializer_list<double> values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    double* out = array.mutable_data();
    for (double v : values) *out++ = v;
    return array;
}

AnalysisObject result_object(Analysis&& analysis, const AnalysisSettings& settings) {
    const bool classic = settings_are_classic(settings);
    AnalysisObject result;
    result.particles = analysis.particles;
    result.centre = small_array({analysis.centre.x, analysis.centre.y, analysis.centre.z});
    result.r50 = analysis.r50;
    result.inside_r50 = analysis.inside_r50;
    const AxisScales& s = analysis.axes.scales;
    result.scales = small_array({s.a, s.b, s.c});
    result.ratios = small_array({s.b / s.a, s.c / s.a});
    py::array_t<double> axes({3, 3});
    auto out = axes.mutable_unchecked<2>();
    const AxisDirections& d = analysis.axes.directions;
    for (int axis = 0; axis < 3; ++axis) {
        for (int row = 0; row < 3; ++row) out(axis, row) = d.e[row][axis];
    }
    result.axes = std::move(axes);
    result.shape = std::string(shape_method_name(analysis.shape.method));
    result.shape_iterations = analysis.shape.iterations;
    result.shape_converged = analysis.shape.converged;
    const std::array<double, 3>& re = analysis.line_of_sight_re;
    result.line_of_sight_re = small_array({re[0], re[1], re[2]});
    if (analysis.frame.a.empty()) {
        result.frame = py::none();
    } else {
        result.frame = py::make_tuple(owning_array(std::move(analysis.frame.a)),
                                      owning_array(std::move(analysis.frame.b)),
                                      owning_array(std::move(analysis.frame.c)));
    }
    for (size_t plane = 0; plane < analysis.planes.size(); ++plane) {
        PlaneResult& from = analysis.planes[plane];
        if (!from.present) continue;
        ProfileObject profile;
        profile.label = std::string(kPlaneLabels[plane]);
        profile.re_circular = from.re_circular;
        profile.re_elliptical = from.re_elliptical;
        if (classic) {
            profile.radius = owning_array(std::move(from.profile.mid_radius));
            profile.density = owning_array(std::move(from.profile.density));
        } else {
            ProfileTable& table = from.table;
            profile.radius = owning_array(std::move(table.r_rep));
            profile.density = owning_array(std::move(table.density));
            profile.r_inner = owning_array(std::move(table.r_inner));
            profile.r_outer = owning_array(std::move(table.r_outer));
            profile.count = owning_array(std::move(table.count));
            profile.light = owning_array(std::move(table.light));
            profile.area = owning_array(std::move(table.area));
            profile.density_err = owning_array(std::move(table.density_err));
            profile.meta = profile_table_meta(settings, kPlaneLabels[plane]);
        }
        const py::str label(profile.label);
        result.profiles[label] = py::cast(std::move(profile));
    }
    return result;
}

AnalysisObject analyse_arrays(py::handle mass, py::handle x, py::handle y, py::handle z,
                              const AnalyseKeywords& keywords) {
    AnalysisSettings settings = settings_from_keywords(keywords);
    py::object keep[4];
    const ParticleColumns columns = particle_columns(mass, x, y, z, keep);
    IdChoice ids;
    apply_region_keywords(keywords.region, columns[0].length, settings, ids);
    Analysis analysis;
    IdSelection chosen;
    {
        // The copy and the analysis touch no Python object; the arrays in
        // `keep` hold the memory the columns point into.
        py::gil_scoped_release unlocked;
        ParticleSet set;
        fill_particle_set(columns, set);
        chosen = choose_ids(ids, set);
        if (keywords.drop_nonfinite) {
            drop_nonfinite_particles(set, masses_weigh(settings));
            if (set.count == 0) {
                Error e;
                e.kind = ErrorKind::Usage;
                e.detail =
                    "analyse: every particle has a non-finite mass or position (drop_nonfinite)";
                throw_error(std::move(e));
            }
        }
        analysis = analyse_particles(set, settings);
    }
    warn_missing_ids(chosen);
    return result_object(std::move(analysis), settings);
}

/// A getter for a profile-table column: the array, or AttributeError on a
/// classic profile, which keeps no such column.
template <py::object ProfileObject::*column>
py::object table_column(const ProfileObject& profile, const char* name) {
    const py::object& value = profile.*column;
    if (value.is_none()) {
        throw py::attribute_error(std::string("Profile ") + profile.label + " has no " + name +
                                  ": the classic profile keeps only radius and density "
                                  "(any option away from its classic value gives the table)");
    }
    return value;
}

std::string profile_repr(const ProfileObject& profile) {
    return "<starprofile.Profile " + profile.label + ": " +
           std::to_string(profile.radius.shape(0)) + " annuli>";
}

std::string analysis_repr(const AnalysisObject& result) {
    const auto c = result.centre.unchecked<double, 1>();
    char text[256];
    std::snprintf(text, sizeof text,
                  "<starprofile.Analysis of %lld particles: centre (%.6g, %.6g, %.6g), "
                  "r50 %.6g, %zu profiles>",
                  static_cast<long long>(result.particles), c(0), c(1), c(2), result.r50,
                  static_cast<size_t>(py::len(result.profiles)));
    return text;
}

}  // namespace

PYBIND11_MODULE(starprofile, m) {
    // The docstrings carry their own signatures, in the form that
    // inspect.signature reads.
    py::options options;
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    py::register_exception_translator(&translate_core_error);

    py::class_<ProfileObject>(m, "Profile", kProfileDoc)
        .def_readonly("label", &ProfileObject::label, kProfileLabelDoc)
        .def_readonly("radius", &ProfileObject::radius, kProfileRadiusDoc)
        .def_readonly("density", &ProfileObject::density, kProfileDensityDoc)
        .def_property_readonly(
            "r_inner",
            [](const ProfileObject& o) {
                return table_column<&ProfileObject::r_inner>(o, "r_inner");
            },
            kProfileRInnerDoc)
        .def_property_readonly(
            "r_outer",
            [](const ProfileObject& o) {
                return table_column<&ProfileObject::r_outer>(o, "r_outer");
            },
            kProfileROuterDoc)
        .def_property_readonly(
            "count",
            [](const ProfileObject& o) { return table_column<&ProfileObject::count>(o, "count"); },
            kProfileCountDoc)
        .def_property_readonly(
            "light",
            [](const ProfileObject& o) { return table_column<&ProfileObject::light>(o, "light"); },
            kProfileLightDoc)
        .def_property_readonly(
            "area",
            [](const ProfileObject& o) { return table_column<&ProfileObject::area>(o, "area"); },
            kProfileAreaDoc)
        .def_property_readonly(
            "density_err",
            [](const ProfileObject& o) {
                return table_column<&ProfileObject::density_err>(o, "density_err");
            },
            kProfileDensityErrDoc)
        .def_readonly("re_circular", &ProfileObject::re_circular, kProfileReCircularDoc)
        .def_readonly("re_elliptical", &ProfileObject::re_elliptical, kProfileReEllipticalDoc)
        .def("file_text", &profile_file_text, kProfileFileTextDoc)
        .def("__repr__", &profile_repr);

    py::class_<AnalysisObject>(m, "Analysis", kAnalysisDoc)
        .def_readonly("particles", &AnalysisObject::particles, kParticlesDoc)
        .def_readonly("centre", &AnalysisObject::centre, kCentreDoc)
        .def_readonly("r50", &AnalysisObject::r50, kR50Doc)
        .def_readonly("inside_r50", &AnalysisObject::inside_r50, kInsideR50Doc)
        .def_readonly("scales", &AnalysisObject::scales, kScalesDoc)
        .def_readonly("ratios", &AnalysisObject::ratios, kRatiosDoc)
        .def_readonly("axes", &AnalysisObject::axes, kAxesDoc)
        .def_readonly("shape", &AnalysisObject::shape, kShapeDoc)
        .def_readonly("shape_iterations", &AnalysisObject::shape_iterations, kShapeIterationsDoc)
        .def_readonly("shape_converged", &AnalysisObject::shape_converged, kShapeConvergedDoc)
        .def_readonly("line_of_sight_re", &AnalysisObject::line_of_sight_re, kLineOfSightReDoc)
        .def_readonly("frame", &AnalysisObject::frame, kFrameDoc)
        .def_readonly("profiles", &AnalysisObject::profiles, kProfilesDoc)
        .def("__repr__", &analysis_repr);

    m.def(
        "analyse",
        [](py::handle mass, py::handle x, py::handle y, py::handle z, double k, double p,
           int64_t annuli, bool frame, std::string bins, std::optional<double> rmin,
           std::optional<double> rmax, std::optional<double> rmax_quantile, std::string shape,
           std::string weight, int threads, py::object box, py::object centre, py::object sphere,
           py::object ids, py::object id, bool drop_nonfinite) {
            AnalyseKeywords keywords;
            keywords.region = RegionKeywords{box, centre, sphere, ids, id};
            keywords.k = k;
            keywords.p = p;
            keywords.annuli = annuli;
            keywords.frame = frame;
            keywords.bins = std::move(bins);
            keywords.rmin = rmin;
            keywords.rmax = rmax;
            keywords.rmax_quantile = rmax_quantile;
            keywords.shape = std::move(shape);
            keywords.weight = std::move(weight);
            keywords.threads = threads;
            keywords.drop_nonfinite = drop_nonfinite;
            return analyse_arrays(mass, x, y, z, keywords);
        },
        kAnalyseDoc, py::arg("mass"), py::arg("x"), py::arg("y"), py::arg("z"), py::kw_only(),
        py::arg("k") = 1.0, py::arg("p") = 3.5, py::arg("annuli") = 200, py::arg("frame") = false,
        py::arg("bins") = "linear", py::arg("rmin") = py::none(), py::arg("rmax") = py::none(),
        py::arg("rmax_quantile") = py::none(), py::arg("shape") = "single",
        py::arg("weight") = "light", py::arg("threads") = 1, py::arg("box") = py::none(),
        py::arg("centre") = py::none(), py::arg("sphere") = py::none(), py::arg("ids") = py::none(),
        py::arg("id") = py::none(), py::arg("drop_nonfinite") = false);
    m.def("fit", &fit_profile, kFitDoc, py::arg("profile"), py::kw_only(),
          py::arg("model") = py::none(), py::arg("fit_radius") = py::none(),
          py::arg("plot") = py::none());
    m.def(
        "read_catalogue",
        [](py::handle path, const py::kwargs& reader_options) {
            // Taken as **options so that a wrong name is refused in Python's words.
            py::object types = py::none(), columns = py::none();
            for (const auto& [key, value] : reader_options) {
                const std::string name = py::str(key).cast<std::string>();
                if (name == "types") {
                    types = py::reinterpret_borrow<py::object>(value);
                } else if (name == "columns") {
                    columns = py::reinterpret_borrow<py::object>(value);
                } else {
                    throw py::type_error("read_catalogue() got an unexpected keyword argument '" +
                                         name + "'");
                }
            }
            return read_catalogue_file(path, types, columns);
        },
        kReadCatalogueDoc, py::arg("path"));
    m.def(
        "_fixed_field",
        [](double value, int width, int decimals) { return FixedField(value, width, decimals); },
        kFixedFieldDoc, py::arg("value"), py::arg("width"), py::arg("decimals"));
}
