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

#include "analysis/analysis.h"
#include "analysis/analysis_checks.h"
#include "base/error.h"
#include "fitting/bootstrap.h"
#include "io/ecsv.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "io/units.h"
#include "python/batch.h"
#include "python/cluster_source.h"
#include "python/columns.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/fit.h"
#include "python/keywords.h"
#include "python/numpy_arrays.h"
#include "python/particle_input.h"
#include "python/reading.h"
#include "python/region.h"
#include "python/results.h"
#include "python/snapshot.h"
#include "run/batch.h"
#include "run/options.h"
#include "run/results_table.h"

namespace py = pybind11;

namespace {

/// analyse's keywords. Those the core takes as they come (k, p, frame, rmin,
/// rmax, rmax_quantile) are written into `settings` directly; the others are
/// kept as given until settings_from_keywords checks them into it.
struct AnalyseKeywords {
    // settings_from_keywords starts from a copy of this and overwrites annulus_count, bins, shape,
    // weight and threads, so values put here for those five are lost.
    AnalysisSettings settings;
    // Held in 64 bits, wider than the core's count, so that the range check sees the number as
    // given. Cut to 32 bits at once, 2**32 + 200 would pass as 200.
    int64_t annuli = 200;
    std::string bins, shape, weight;
    int64_t threads = 1;
    bool drop_nonfinite = false;
    RegionKeywords region;
    // The units of the tables (to_table), as starprofile-run's --length-unit,
    // --light-unit and --mass-unit; empty: unknown.
    std::string length_unit, light_unit, mass_unit;
    // starprofile-run's --bootstrap and --seed.
    int64_t bootstrap = 0;
    uint64_t seed = kDefaultSeed;
};

/// The value of `Enum` whose name (by `name_of`) is `given`, among `values`.
/// Throws py::value_error naming the keyword and the allowed names otherwise.
template <typename Enum, size_t N>
Enum enum_from_name(const std::string& given, const char* keyword,
                    const std::array<Enum, N>& values, std::string_view (*name_of)(Enum)) {
    // The refusal is built up while searching and thrown away on a match. Names a, b and c give
    // "must be 'a', 'b' or 'c'": a comma goes before the middle names and "or" before the last.
    // The comparison is exact, so case matters.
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
    // Tested before the cast to int32_t below. A count such as -5 fits in 32 bits, passes here and
    // is refused by the next test.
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
    AnalysisSettings settings = given.settings;
    settings.annulus_count = static_cast<int32_t>(given.annuli);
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
    if (given.threads < 1 || given.threads > std::numeric_limits<int>::max()) {
        throw py::value_error("analyse: threads must be at least 1; got " +
                              std::to_string(given.threads));
    }
    settings.threads = static_cast<int>(given.threads);
    // Runs once the fields above are filled in, because it judges the options together. An empty
    // string means that there is no problem.
    if (const std::string problem = settings_problem(settings); !problem.empty()) {
        throw py::value_error("analyse: " + problem);
    }
    // The count is only checked here, not stored in the settings; analyse_arrays relies on this
    // range when it casts the count to int32_t.
    if (given.bootstrap < 0 || given.bootstrap > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("analyse: bootstrap must be from 0 to 2**31 - 1 resamples; got " +
                              std::to_string(given.bootstrap));
    }
    return settings;
}

py::array small_array(std::initializer_list<double> values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    double* out = array.mutable_data();
    for (double v : values) *out++ = v;
    return array;
}

// The tables' units of the keywords, for what weighs the particles; a unit
// that is none of those starprofile-run takes is refused naming the keyword.
TableUnits keyword_units(const AnalyseKeywords& given, Weighting weight) {
    // The strings are reached through pointers to the caller's keywords, and names below follows
    // the same order, so index u picks the text, its kind and the keyword to blame.
    const std::pair<const std::string*, UnitKind> units[3] = {
        {&given.length_unit, UnitKind::Length},
        {&given.light_unit, UnitKind::Light},
        {&given.mass_unit, UnitKind::Mass}};
    const char* const names[3] = {"length_unit", "light_unit", "mass_unit"};
    for (size_t u = 0; u < 3; ++u) {
        // The parsed unit is dropped: parsing serves only to find a problem. The texts themselves
        // go into the options below.
        NamedUnit unit;
        if (const std::string problem = parse_unit(*units[u].first, units[u].second, unit);
            !problem.empty()) {
            throw py::value_error(std::string("analyse: ") + names[u] + ": " + problem);
        }
    }
    // The units are worked out through the batch run's own options type, with only its three unit
    // fields set. SnapshotMeta is left at its defaults because the particles came in as arrays,
    // with no snapshot header to describe them.
    RunOptions options;
    options.analysis.length_unit = given.length_unit;
    options.light_unit = given.light_unit;
    options.mass_unit = given.mass_unit;
    return catalogue_units(options, SnapshotMeta{}, weight);
}

AnalysisObject result_object(Analysis&& analysis, const AnalysisSettings& settings,
                             const TableUnits& units) {
    // Decides which arrays each profile gets. A classic one has just radius and density, and its
    // other columns stay as ProfileObject creates them, which table_column reports as missing.
    const bool classic = settings_are_classic(settings);
    AnalysisObject result;
    result.particles = analysis.particles;
    result.centre = small_array({analysis.centre.x, analysis.centre.y, analysis.centre.z});
    result.r50 = analysis.r50;
    result.inside_r50 = analysis.inside_r50;
    const AxisScales& s = analysis.axes.scales;
    result.scales = small_array({s.a, s.b, s.c});
    // Both ratios are relative to the first axis: scales 4, 2, 1 give 0.5 and 0.25.
    result.ratios = small_array({s.b / s.a, s.c / s.a});
    py::array_t<double> axes({3, 3});
    auto out = axes.mutable_unchecked<2>();
    const AxisDirections& d = analysis.axes.directions;
    for (int axis = 0; axis < 3; ++axis) {
        // The core keeps the axes as columns and Python gets them as rows, hence the swapped
        // indices: axes[0] is e[0][0], e[1][0], e[2][0].
        for (int row = 0; row < 3; ++row) out(axis, row) = d.e[row][axis];
    }
    result.axes = std::move(axes);
    result.shape = std::string(shape_method_name(analysis.shape.method));
    result.shape_iterations = analysis.shape.iterations;
    result.shape_converged = analysis.shape.converged;
    const std::array<double, 3>& re = analysis.line_of_sight_re;
    result.line_of_sight_re = small_array({re[0], re[1], re[2]});
    // An empty first vector stands for no frame at all, and Python then sees None. Otherwise the
    // three vectors are moved from, so analysis.frame must not be read afterwards.
    if (analysis.frame.a.empty()) {
        result.frame = py::none();
    } else {
        result.frame = py::make_tuple(owning_array(std::move(analysis.frame.a)),
                                      owning_array(std::move(analysis.frame.b)),
                                      owning_array(std::move(analysis.frame.c)));
    }
    for (size_t plane = 0; plane < analysis.planes.size(); ++plane) {
        PlaneResult& from = analysis.planes[plane];
        // A plane that is not present gets no entry in the dict, so callers cannot count on a
        // fixed set of labels. The index also picks the label, so kPlaneLabels must keep the order
        // of analysis.planes.
        if (!from.present) continue;
        ProfileObject profile;
        profile.label = std::string(kPlaneLabels[plane]);
        profile.re_circular = from.re_circular;
        profile.re_elliptical = from.re_elliptical;
        if (classic) {
            profile.radius = owning_array(std::move(from.profile.mid_radius));
            profile.density = owning_array(std::move(from.profile.density));
        } else {
            // A reference, so the moves below empty the table inside the analysis. Its r_rep
            // column becomes the profile's radius, the array that fit later takes as the length of
            // the table.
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
        profile.units = units;
        // The key is made before the profile is moved from. In the assignment below the right side
        // is evaluated first, so a key built there from profile.label could find the label already
        // gone.
        const py::str label(profile.label);
        result.profiles[label] = py::cast(std::move(profile));
    }
    return result;
}

// Analysis.bootstrap: resamples, seed and each bootstrap column of the
// results table by its name, NaN where the table's cell is missing.
py::dict bootstrap_dict(const BootstrapErrors& errors, const TableUnits& units) {
    py::dict values;
    values["resamples"] = py::int_(errors.resamples);
    values["seed"] = py::int_(errors.seed);
    // The column functions read their cells from a CatalogueResult, so the errors are put into an
    // otherwise default one. Only columns that read the bootstrap part make sense on it.
    CatalogueResult record;
    record.bootstrap = errors;
    for (const ResultColumn& c : bootstrap_result_columns(units, false)) {
        const EcsvCell cell = c.cell(record);
        // Any kind of cell other than Real turns into NaN, an integer one included, so the columns
        // used here have to be real-valued.
        values[py::str(c.column.name)] = cell.kind == EcsvCell::Kind::Real
                                             ? cell.real
                                             : std::numeric_limits<double>::quiet_NaN();
    }
    return values;
}

AnalysisObject analyse_arrays(py::handle mass, py::handle x, py::handle y, py::handle z,
                              py::handle positions, const AnalyseKeywords& keywords) {
    // The keywords are checked before the arrays are looked at, so a bad option is reported
    // without reading a particle.
    AnalysisSettings settings = settings_from_keywords(keywords);
    // Declared outside the unlocked block so that these references are dropped with the
    // interpreter lock held, also when the analysis throws.
    py::object keep[4];
    const ParticleColumns columns = particle_input(mass, x, y, z, positions, "analyse", keep);
    // A copy, because the id may be filled in below while keywords is const. An id given as a
    // keyword wins over the one in the mapping.
    RegionKeywords region = keywords.region;
    // A catalogue mapping brings its ids along, for ids=.
    if (region.id.is_none() && py::isinstance<py::dict>(mass) &&
        py::reinterpret_borrow<py::dict>(mass).contains("id")) {
        region.id = py::reinterpret_borrow<py::dict>(mass)["id"];
    }
    IdChoice ids;
    // Works on Python objects and therefore runs before the lock is released. It writes into
    // settings and ids, so the settings are final only after this call.
    apply_region_keywords(region, columns[0].length, settings, ids);
    Analysis analysis;
    std::optional<BootstrapErrors> errors;
    IdSelection chosen;
    // Comes before the analysis so that a unit that cannot be read is refused before the long work
    // starts.
    const TableUnits units = keyword_units(keywords, settings.weight);
    // This one list makes both the row and the header further down, which keeps the cells under
    // their own columns.
    const std::vector<ResultColumn> result_table = result_columns(units);
    std::string row;
    {
        // The copy and the analysis touch no Python object; the arrays in
        // `keep` hold the memory the columns point into.
        py::gil_scoped_release unlocked;
        ParticleSet set;
        fill_particle_set(columns, set);
        // Runs before the non-finite particles are dropped, while the set still has the full
        // length that apply_region_keywords was given. Dropping first would shorten the set under
        // the ids.
        chosen = choose_ids(ids, set);
        if (keywords.drop_nonfinite) {
            drop_nonfinite_particles(set, masses_weigh(settings));
            // Without this an input with nothing left would go on to the analysis. The failure is
            // thrown as a core Error, and unwinding takes the lock back before
            // translate_core_error turns it into a Python exception.
            if (set.count == 0) {
                Error e;
                e.kind = ErrorKind::Usage;
                e.detail =
                    "analyse: every particle has a non-finite mass or position (drop_nonfinite)";
                throw_error(std::move(e));
            }
        }
        // The same record type that a batch run makes, so that one set of column functions serves
        // both. Its particle count is that of the input columns: with 1000 given and 10 dropped it
        // still says 1000.
        CatalogueResult record;
        record.read = true;
        record.particles = columns[0].length;
        record.tables = !settings_are_classic(settings);
        record.analysis = analyse_particles(set, settings);
        if (keywords.bootstrap > 0) {
            // starprofile-run's bootstrap without its fits (analyse fits nothing).
            BootstrapSettings bootstrap;
            // The cast cannot lose digits, since settings_from_keywords has limited the count to
            // 2**31 - 1.
            bootstrap.resamples = static_cast<int32_t>(keywords.bootstrap);
            bootstrap.seed = keywords.seed;
            bootstrap.fits = false;
            bootstrap.threads = settings.threads;
            // Takes the finished analysis as an argument, so it must follow analyse_particles and
            // come before the analysis is moved out of the record.
            record.bootstrap = bootstrap_errors(set, settings, *record.analysis, bootstrap);
        }
        // The row reads the analysis and the bootstrap errors from the record, so it has to be
        // made before the two moves below empty them.
        row = ecsv_row(result_row(result_table, record));
        analysis = std::move(*record.analysis);
        errors = std::move(record.bootstrap);
    }
    // Placed after the block, where the lock is held again, as are the Python objects built below.
    warn_missing_ids(chosen);
    AnalysisObject result = result_object(std::move(analysis), settings, units);
    // Without resamples errors stays empty and the result keeps the bootstrap value it was created
    // with.
    if (errors) result.bootstrap = bootstrap_dict(*errors, units);
    // The seed is written through std::to_string on the unsigned value, so seeds above 2**63 - 1
    // keep all their digits.
    const std::vector<EcsvMeta> meta = {integer_meta("bootstrap", keywords.bootstrap),
                                        EcsvMeta{"seed", std::to_string(keywords.seed), true}};
    result.table = ecsv_header(result_table_columns(result_table), meta) + row;
    return result;
}

/// A getter for a profile-table column: the array, or AttributeError on a
/// classic profile, which keeps no such column.
template <py::object ProfileObject::*column>
py::object table_column(const ProfileObject& profile, const char* name) {
    // The column is a template argument, so each getter in the module gets its own instance, and
    // the name is passed only for the message. None is the mark of a column that the profile does
    // not have.
    const py::object& value = profile.*column;
    if (value.is_none()) {
        throw py::attribute_error(std::string("Profile ") + profile.label + " has no " + name +
                                  ": the classic profile keeps only radius and density "
                                  "(any option away from its classic value gives the table)");
    }
    // Hands out another reference to the same array, not a copy of its data.
    return value;
}

// Uses the radius because result_object sets it for classic and table profiles alike.
std::string profile_repr(const ProfileObject& profile) {
    return "<starprofile.Profile " + profile.label + ": " +
           std::to_string(profile.radius.shape(0)) + " annuli>";
}

std::string analysis_repr(const AnalysisObject& result) {
    // unchecked tests the number of dimensions but not the element type, so the centre has to be
    // an array of doubles, as small_array makes it.
    const auto c = result.centre.unchecked<double, 1>();
    char text[256];
    // snprintf stops at the buffer's size, so an overlong text would be cut and not overrun. The
    // casts give the arguments the exact types that %lld and %zu expect.
    std::snprintf(text, sizeof text,
                  "<starprofile.Analysis of %lld particles: centre (%.6g, %.6g, %.6g), "
                  "r50 %.6g, %zu profiles>",
                  static_cast<long long>(result.particles), c(0), c(1), c(2), result.r50,
                  static_cast<size_t>(py::len(result.profiles)));
    return text;
}

// __eq__: NotImplemented for an object of another type.
template <typename Object, bool (*equal)(const Object&, const Object&)>
py::object equal_objects(const Object& self, py::handle other) {
    // NotImplemented lets Python try the other operand and then fall back on identity, so
    // comparing with an unrelated type gives False and no exception.
    if (!py::isinstance<Object>(other)) {
        // Py_NotImplemented is a shared object that this function does not own. Borrowing adds the
        // reference that the returned py::object will later give up.
        return py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented));
    }
    return py::bool_(equal(self, other.cast<const Object&>()));
}

}  // namespace

PYBIND11_MODULE(starprofile, m) {
    // The docstrings carry their own signatures, in the form that
    // inspect.signature reads.
    py::options options;
    // The setting lasts as long as the options object, which lives to the end of this function and
    // so covers the definitions below.
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    py::register_exception_translator(&translate_core_error);
    m.attr("__version__") = kRunVersion;

    // r_rep and radius are two names for one array. The columns that a classic profile lacks go
    // through table_column, so reading one raises AttributeError and hasattr gives False, where
    // def_readonly would hand out None.
    py::class_<ProfileObject>(m, "Profile", kProfileDoc)
        .def_readonly("label", &ProfileObject::label, kProfileLabelDoc)
        .def_readonly("r_rep", &ProfileObject::radius, kProfileRRepDoc)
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
        .def("to_table", &profile_table_object, kProfileToTableDoc)
        .def("__repr__", &profile_repr)
        .def("__eq__", &equal_objects<ProfileObject, &profiles_equal>)
        .def(py::pickle(&profile_state, &profile_from_state));

    // The two pickle functions form a pair: a field added to AnalysisObject survives pickling only
    // if analysis_state writes it and analysis_from_state reads it back in the same place.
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
        .def_readonly("bootstrap", &AnalysisObject::bootstrap, kBootstrapDoc)
        .def("to_table", &analysis_table_object, kAnalysisToTableDoc)
        .def("__repr__", &analysis_repr)
        .def("__eq__", &equal_objects<AnalysisObject, &analyses_equal>)
        .def(py::pickle(&analysis_state, &analysis_from_state));

    // pybind11 pairs the py::arg list with the lambda's parameters by position, so the two must be
    // changed together. The defaults in that list are the ones that count: the lambda overwrites
    // every member of AnalyseKeywords, so the 200 annuli set there never reach a Python caller.
    // Everything after z is keyword-only.
    m.def(
        "analyse",
        [](py::handle mass, py::handle x, py::handle y, py::handle z, py::handle positions,
           py::handle k, py::handle p, py::handle annuli, py::handle frame, py::handle bins,
           py::handle rmin, py::handle rmax, py::handle rmax_quantile, py::handle shape,
           py::handle weight, py::handle threads, py::object box, py::object centre,
           py::object sphere, py::object ids, py::object id, py::handle drop_nonfinite,
           py::handle length_unit, py::handle light_unit, py::handle mass_unit,
           py::handle bootstrap, py::handle seed) {
            constexpr const char* kName = "analyse";
            AnalyseKeywords keywords;
            // Filled by position, so the order must be that of RegionKeywords' members. All five
            // are Python objects, and the compiler would not notice two of them swapped.
            keywords.region = RegionKeywords{box, centre, sphere, ids, id};
            // A reference, so the assignments below land in keywords, which is what analyse_arrays
            // receives.
            AnalysisSettings& settings = keywords.settings;
            // The conversions run from top to bottom and the first failure ends the call: with
            // both k and p of a wrong type, the message names k.
            settings.k = real_keyword(k, kName, "k");
            settings.p = real_keyword(p, kName, "p");
            keywords.annuli = integer_keyword(annuli, kName, "annuli");
            settings.keep_frame = bool_keyword(frame, kName, "frame");
            keywords.bins = text_keyword(bins, kName, "bins");
            settings.rmin = optional_real_keyword(rmin, kName, "rmin");
            settings.rmax = optional_real_keyword(rmax, kName, "rmax");
            settings.rmax_quantile = optional_real_keyword(rmax_quantile, kName, "rmax_quantile");
            keywords.shape = text_keyword(shape, kName, "shape");
            keywords.weight = text_keyword(weight, kName, "weight");
            keywords.threads = integer_keyword(threads, kName, "threads");
            keywords.drop_nonfinite = bool_keyword(drop_nonfinite, kName, "drop_nonfinite");
            keywords.length_unit = optional_text_keyword(length_unit, kName, "length_unit");
            keywords.light_unit = optional_text_keyword(light_unit, kName, "light_unit");
            keywords.mass_unit = optional_text_keyword(mass_unit, kName, "mass_unit");
            keywords.bootstrap = integer_keyword(bootstrap, kName, "bootstrap");
            keywords.seed = unsigned_keyword(seed, kName, "seed");
            return analyse_arrays(mass, x, y, z, positions, keywords);
        },
        kAnalyseDoc, py::arg("mass"), py::arg("x") = py::none(), py::arg("y") = py::none(),
        py::arg("z") = py::none(), py::kw_only(), py::arg("positions") = py::none(),
        py::arg("k") = 1.0, py::arg("p") = 3.5, py::arg("annuli") = 200, py::arg("frame") = false,
        py::arg("bins") = "linear", py::arg("rmin") = py::none(), py::arg("rmax") = py::none(),
        py::arg("rmax_quantile") = py::none(), py::arg("shape") = "single",
        py::arg("weight") = "light", py::arg("threads") = 1, py::arg("box") = py::none(),
        py::arg("centre") = py::none(), py::arg("sphere") = py::none(), py::arg("ids") = py::none(),
        py::arg("id") = py::none(), py::arg("drop_nonfinite") = false,
        py::arg("length_unit") = py::none(), py::arg("light_unit") = py::none(),
        py::arg("mass_unit") = py::none(), py::arg("bootstrap") = 0,
        py::arg("seed") = kDefaultSeed);
    // The module's fit_profile, not the engine's of the same name.
    py::dict (*const fit)(const ProfileObject&, py::object, std::optional<double>, py::object) =
        &fit_profile;
    // Here the parameters have C++ types, unlike analyse's, so pybind11 itself refuses an object
    // that is not a Profile. The include of pybind11/stl.h is what turns None into an empty
    // fit_radius.
    m.def("fit", fit, kFitDoc, py::arg("profile"), py::kw_only(), py::arg("model") = py::none(),
          py::arg("fit_radius") = py::none(), py::arg("plot") = py::none());
    m.def(
        "read_catalogue",
        [](py::handle path, const py::kwargs& reader_options) {
            // Taken as **options so that a wrong name is refused in Python's words.
            py::object types = py::none(), columns = py::none();
            // An option that is not given stays None. Borrowing takes a reference of its own, so
            // the value outlives the loop's key and value pair.
            for (const auto& [key, value] : reader_options) {
                const std::string name = py::str(key).cast<std::string>();
                if (name == "types") {
                    types = py::reinterpret_borrow<py::object>(value);
                } else if (name == "columns") {
                    columns = py::reinterpret_borrow<py::object>(value);
                } else {
                    // kwargs accepts any name, so an unknown one has to be refused by hand;
                    // otherwise a misspelt option would be ignored silently.
                    throw py::type_error("read_catalogue() got an unexpected keyword argument '" +
                                         name + "'");
                }
            }
            return read_catalogue_file(path, types, columns);
        },
        kReadCatalogueDoc, py::arg("path"));
    m.def("_batch_plan", &batch_plan, kBatchPlanDoc, py::arg("arguments"), py::arg("names"));
    m.def("_batch_row", &batch_row, kBatchRowDoc, py::arg("arguments"), py::arg("path"),
          py::arg("parts"), py::arg("folder"), py::arg("particles"));
    m.def("_failed_row", &failed_row, kFailedRowDoc, py::arg("name"), py::arg("message"));
    // The two lists are copied into C++ vectors when the table is made, so later changes to the
    // Python lists do not reach it.
    py::class_<BatchTable>(m, "_BatchTable", kBatchTableDoc)
        .def(py::init<const std::vector<std::string>&, const std::vector<std::string>&>(),
             py::arg("arguments"), py::arg("names"))
        .def("add", &BatchTable::add, kBatchTableAddDoc, py::arg("cells"))
        .def("finish", &BatchTable::finish, kBatchTableFinishDoc);
    // k and p have the same defaults as in analyse, so calls that leave them out agree; change
    // them in both places. _snapshot_part below has no defaults, and its callers must pass all
    // four values.
    m.def("light_totals", &whole_light_totals, kLightTotalsDoc, py::arg("catalogue"), py::kw_only(),
          py::arg("k") = 1.0, py::arg("p") = 3.5, py::arg("types") = py::none(),
          py::arg("columns") = py::none());
    m.def("_snapshot_part", &snapshot_part, kSnapshotPartDoc, py::arg("path"), py::arg("types"),
          py::arg("k"), py::arg("p"));
    m.def("_continue_light_totals", &continue_totals, kContinueLightTotalsDoc, py::arg("start"),
          py::arg("light"), py::arg("mass"));
    {
        const py::module_ builtins = py::module_::import("builtins");
        const py::object code =
            builtins.attr("compile")(kClusterSource, "starprofile/cluster.py", "exec");
        // Runs the Python source with the module's own dict as its globals. What it defines
        // becomes part of the module, and it can use the names bound above. An exception raised
        // while it runs makes the import fail.
        builtins.attr("exec")(code, m.attr("__dict__"));
    }
    // Bound after the Python source has run, so that source can reach this name from inside a
    // function called later, but not from its top level.
    m.def(
        "_fixed_field",
        [](double value, int width, int decimals) { return FixedField(value, width, decimals); },
        kFixedFieldDoc, py::arg("value"), py::arg("width"), py::arg("decimals"));
}
