// starprofile: the Python front end. It turns arrays into a ParticleSet,
// runs the core without the interpreter lock, and hands the results back as
// NumPy arrays; the core's failures become Python exceptions (errors.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "io/catalogue.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "profiles/analysis.h"
#include "python/columns.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/numpy_arrays.h"
#include "python/results.h"

namespace py = pybind11;

namespace {

/// The core's settings from analyse's keywords, each taken as given.
AnalysisSettings settings_from_keywords(double k, double p, int64_t annuli, bool frame) {
    if (annuli < std::numeric_limits<int32_t>::min() ||
        annuli > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("analyse: annuli must fit in 32 bits; got " + std::to_string(annuli));
    }
    AnalysisSettings settings;
    settings.k = k;
    settings.p = p;
    settings.annulus_count = static_cast<int32_t>(annuli);
    settings.keep_frame = frame;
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

AnalysisObject result_object(Analysis&& analysis) {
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
        profile.radius = owning_array(std::move(from.profile.mid_radius));
        profile.density = owning_array(std::move(from.profile.density));
        const py::str label(profile.label);
        result.profiles[label] = py::cast(std::move(profile));
    }
    return result;
}

AnalysisObject analyse_arrays(py::handle mass, py::handle x, py::handle y, py::handle z, double k,
                              double p, int64_t annuli, bool frame) {
    const AnalysisSettings settings = settings_from_keywords(k, p, annuli, frame);
    py::object keep[4];
    const ParticleColumns columns = particle_columns(mass, x, y, z, keep);
    Analysis analysis;
    {
        // The copy and the analysis touch no Python object; the arrays in
        // `keep` hold the memory the columns point into.
        py::gil_scoped_release unlocked;
        ParticleSet set;
        fill_particle_set(columns, set);
        analysis = analyse_particles(set, settings);
    }
    return result_object(std::move(analysis));
}

std::string file_system_name(py::handle path) {
    const py::object encoded = py::module_::import("os").attr("fsencode")(path);
    return encoded.cast<std::string>();
}

py::dict read_catalogue_file(py::handle path, const py::kwargs& options) {
    for (const auto& option : options) {
        throw py::type_error("read_catalogue() got an unexpected keyword argument '" +
                             py::str(option.first).cast<std::string>() + "'");
    }
    const std::string name = file_system_name(path);
    ParticleSet set;
    {
        py::gil_scoped_release unlocked;
        read_catalogue(name, set);
    }
    py::dict columns;
    columns["id"] = owning_array(std::move(set.id));
    columns["mass"] = owning_array(std::move(set.mass));
    columns["x"] = owning_array(std::move(set.x));
    columns["y"] = owning_array(std::move(set.y));
    columns["z"] = owning_array(std::move(set.z));
    columns["aux1"] = owning_array(std::move(set.aux1));
    columns["aux2"] = owning_array(std::move(set.aux2));
    columns["aux3"] = owning_array(std::move(set.aux3));
    columns["aux4"] = owning_array(std::move(set.aux4));
    return columns;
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
        .def_readonly("frame", &AnalysisObject::frame, kFrameDoc)
        .def_readonly("profiles", &AnalysisObject::profiles, kProfilesDoc)
        .def("__repr__", &analysis_repr);

    m.def("analyse", &analyse_arrays, kAnalyseDoc, py::arg("mass"), py::arg("x"), py::arg("y"),
          py::arg("z"), py::kw_only(), py::arg("k") = 1.0, py::arg("p") = 3.5,
          py::arg("annuli") = 200, py::arg("frame") = false);
    m.def("read_catalogue", &read_catalogue_file, kReadCatalogueDoc, py::arg("path"));
    m.def(
        "_fixed_field",
        [](double value, int width, int decimals) { return FixedField(value, width, decimals); },
        kFixedFieldDoc, py::arg("value"), py::arg("width"), py::arg("decimals"));
}
