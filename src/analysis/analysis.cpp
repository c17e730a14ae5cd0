/*
 * Finds a particle set's centre, half-light radius, shape and the profiles of its three principal
 * planes, and turns the settings into checks, text and table metadata. analyse_particles checks
 * the settings, wraps a periodic box, cuts to a sphere and hands the set to analysis_of, which
 * runs run_stages inside in_units. The stages share and overwrite the set's arrays, so their order
 * matters: positions are centred before radii are measured, and the shape comes before the planes.
 * Outside the classic settings they work on scaled positions and perhaps other weights; results
 * are scaled back at the end, and in_units restores the weights and the unit.
 */
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "io/ecsv_table.h"
#include "structure/half_light.h"
#include "structure/half_light_radii.h"
#include "structure/luminosity.h"
#include "structure/spread_scale.h"

namespace {

// One plane's two coordinates and their scales. The spans look into the PrincipalCoordinates they
// were made from, which must stay in place while a PlaneAxes is in use.
struct PlaneAxes {
    std::span<const double> u, v;
    double s_u = 0.0, s_v = 0.0;
};

// The planes ab, ac, bc of the frame with their scales.
std::array<PlaneAxes, 3> plane_axes(const PrincipalCoordinates& frame, const AxisScales& s) {
    const std::span<const double> a(frame.a), b(frame.b), c(frame.c);
    return {PlaneAxes{a, b, s.a, s.b}, PlaneAxes{a, c, s.a, s.c}, PlaneAxes{b, c, s.b, s.c}};
}

// The circular and elliptical half-light radii of each plane and the
// circular ones along x, y and z, found together. `room_key`, when given,
// is an array of n reals the chain may use.
void projected_radii(const ParticleSet& set, const std::array<PlaneAxes, 3>& planes, SortPath path,
                     Workers threads, const LightSurvey* shared, double* room_key,
                     Analysis& result) {
    // Slots 0 to 5 alternate circular and elliptical for the planes ab, ac and bc, and 6 to 8 are
    // the lines of sight x, y and z; the elliptical radius of bc is slot 5. `out` holds the
    // destination of each slot, so both arrays must be filled in the same order.
    std::array<ProjectedRadius, 9> radii;
    std::array<double*, 9> out;
    for (size_t p = 0; p < 3; ++p) {
        const PlaneAxes& plane = planes[p];
        // The circular radius is asked for by leaving the two scales out; the elliptical one below
        // passes them.
        radii[2 * p] = {plane.u, plane.v};
        out[2 * p] = &result.planes[p].re_circular;
        radii[2 * p + 1] = {plane.u, plane.v, plane.s_u, plane.s_v};
        out[2 * p + 1] = &result.planes[p].re_elliptical;
    }
    const std::span<const double> x(set.x), y(set.y), z(set.z);
    // Looking along an axis leaves the other two as the projected coordinates: y and z for x, x
    // and z for y, x and y for z.
    const std::span<const double> first[3] = {y, x, x};
    const std::span<const double> second[3] = {z, z, y};
    for (size_t axis = 0; axis < 3; ++axis) {
        radii[6 + axis] = {first[axis], second[axis]};
        out[6 + axis] = &result.line_of_sight_re[axis];
    }
    const std::vector<double> found =
        projected_half_light_radii(radii, set.luminosity, path, shared, threads, room_key);
    for (size_t k = 0; k < radii.size(); ++k) *out[k] = found[k];
}

// The stages walk the same lights: one survey of them serves all (none on the
// straightforward path, which sums as it goes).
std::optional<LightSurvey> shared_survey(const ParticleSet& set, SortPath path, Workers threads) {
    // An empty result becomes a null pointer at the callers. The survey describes the weights as
    // they are now, so it must be taken after enter_units has put the chosen ones into
    // set.luminosity.
    if (path != SortPath::Fast || set.luminosity.empty()) return std::nullopt;
    return survey_light(set.luminosity.data(), set.luminosity.size(), threads);
}

// An option that was not given stays not given. Multiplying by a power of two changes only the
// exponent of a normal number, so no digits are lost: 3 with exponent -2 gives 0.75.
std::optional<double> scaled(std::optional<double> length, int exponent) {
    if (!length) return length;
    return std::ldexp(*length, exponent);
}

Point3 scaled_point(Point3 p, int exponent) {
    return {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)};
}

void scale_axes(AxisScales& s, int exponent) {
    s.a = std::ldexp(s.a, exponent);
    s.b = std::ldexp(s.b, exponent);
    s.c = std::ldexp(s.c, exponent);
}

// Works on a copy, so the observer can be given catalogue lengths while the result keeps the
// working ones for the later stages. Only the scales are lengths; the directions stay as they are.
ShapeResult scaled_shape(ShapeResult shape, int exponent) {
    scale_axes(shape.axes.scales, exponent);
    return shape;
}

// Every length of the result that the stages leave in their units (the
// tables are scaled as they are built) times 2^exponent.
void scale_lengths(Analysis& result, int exponent) {
    // With exponent 0 each factor would be 1, so the walk over the frame's arrays is spared.
    if (exponent == 0) return;
    result.centre = scaled_point(result.centre, exponent);
    result.r50 = std::ldexp(result.r50, exponent);
    // result.axes is a copy of result.shape.axes, so both have to be scaled.
    scale_axes(result.axes.scales, exponent);
    scale_axes(result.shape.axes.scales, exponent);
    for (PlaneResult& plane : result.planes) {
        plane.re_circular = std::ldexp(plane.re_circular, exponent);
        plane.re_elliptical = std::ldexp(plane.re_elliptical, exponent);
    }
    for (double& re : result.line_of_sight_re) re = std::ldexp(re, exponent);
    // These arrays are empty unless keep_frame asked for the frame, and then the loop does
    // nothing.
    for (std::vector<double>* axis : {&result.frame.a, &result.frame.b, &result.frame.c}) {
        for (double& v : *axis) v = std::ldexp(v, exponent);
    }
}

// The classic profiles of the three planes, which share their working
// arrays; they are freed before the projected radii are reserved.
void classic_profiles(const ParticleSet& set, const std::array<PlaneAxes, 3>& planes,
                      const AnalysisSettings& settings, Workers threads, StageObserver& observer,
                      Analysis& result) {
    ProfileRoom room;
    for (size_t plane = 0; plane < 3; ++plane) {
        PlaneResult& out = result.planes[plane];
        const PlaneAxes& p = planes[plane];
        out.present = build_profile(p.u, p.v, set.luminosity, p.s_u, p.s_v, settings.annulus_count,
                                    out.profile, settings.search, threads, &room);
        // The observer hears of each plane as soon as it is done, also when it is not present.
        observer.profiled(plane, out);
    }
}

// The profile tables of the three planes, their radii in `radius`; the
// tables in the catalogue's unit.
void profile_tables(const ParticleSet& set, const std::array<PlaneAxes, 3>& planes,
                    const AnalysisSettings& settings, Workers threads, int exponent,
                    std::vector<double>& radius, StageObserver& observer, Analysis& result) {
    BinSettings bins;
    bins.kind = settings.bins;
    bins.count = settings.annulus_count;
    // The limits come in the catalogue's unit while the radii are in units of 2^exponent, hence
    // the minus sign: with exponent 2 an rmax of 8 becomes 2. The quantile is a fraction of the
    // radii and needs no scaling.
    bins.rmin = scaled(settings.rmin, -exponent);
    bins.rmax = scaled(settings.rmax, -exponent);
    bins.rmax_quantile = settings.rmax_quantile;
    std::vector<double> edges;
    for (size_t plane = 0; plane < 3; ++plane) {
        const PlaneAxes& p = planes[plane];
        PlaneResult& out = result.planes[plane];
        // Each plane overwrites the same radii and edges, so its table must be finished before the
        // next plane begins.
        elliptical_radii(p.u, p.v, p.s_u, p.s_v, radius, threads);
        out.present = annulus_edges(radius, bins, edges, threads);
        if (out.present) {
            out.table =
                profile_table(radius, set.luminosity, edges, bins.kind, p.s_u, p.s_v, threads);
            // Scaled before the observer is told, so that it receives the table in the catalogue's
            // unit. scale_lengths leaves the tables alone, which keeps them from being scaled
            // twice.
            scale_profile_table(out.table, exponent);
        }
        observer.profiled(plane, out);
    }
}

// Whether the stages may turn the catalogue's masses and positions into the
// luminosities and the frame in place (AnalysisSettings::reuse_catalogue_arrays).
bool reuses_catalogue_arrays(const AnalysisSettings& settings) {
    // Each condition guards a later reader of the arrays. Summaries need x, y and z for the
    // projected radii and the masses for the totals; other settings may take the masses as
    // weights, and leave_units scales their positions back.
    return settings.reuse_catalogue_arrays && settings_are_classic(settings) && !settings.summaries;
}

// The stages in their order, on `set` in units of 2^exponent (0 in the
// classic settings) with its weights in set.luminosity. The result's
// lengths stay in those units (scale_lengths), the observer hears the
// catalogue's.
void run_stages(ParticleSet& set, const AnalysisSettings& settings, Workers threads, int exponent,
                StageObserver& observer, Analysis& result) {
    const std::optional<LightSurvey> survey = shared_survey(set, settings.sort_path, threads);
    // Points into the local survey above, so it is valid only until this function returns.
    const LightSurvey* shared = survey ? &*survey : nullptr;
    // A given centre is in the catalogue's unit and must be brought to the working one; a searched
    // centre is found from the scaled positions and is already there.
    result.centre = settings.centre
                        ? scaled_point(*settings.centre, -exponent)
                        : robust_center(set, settings.sort_path, nullptr, threads, shared);
    observer.centred(scaled_point(result.centre, exponent));
    // Everything after this measures from the origin. leave_units undoes the scaling but not this
    // shift, so the caller's set stays centred.
    shift_to_center(set, result.centre, threads);

    // result.r50 stays in working units because the count and the shape below compare it with
    // scaled positions; only the observer gets it scaled back.
    result.r50 = half_light_radius(set, settings.sort_path, nullptr, threads, shared);
    result.inside_r50 = count_within_radius(set, result.r50, threads);
    observer.half_light(std::ldexp(result.r50, exponent), result.inside_r50);

    result.shape = measure_shape(set, result.r50, settings.shape, threads);
    result.axes = result.shape.axes;
    observer.shaped(scaled_shape(result.shape, exponent));
    // The first form uses the set's own position arrays for the frame, so x, y and z must not be
    // read as catalogue axes afterwards. The second is needed whenever projected_radii will run.
    PrincipalCoordinates frame =
        reuses_catalogue_arrays(settings)
            ? turn_positions_into_principal_frame(set, result.axes.directions, threads)
            : rotate_to_principal_frame(set, result.axes.directions, threads);

    const std::array<PlaneAxes, 3> planes = plane_axes(frame, result.axes.scales);
    // Stays empty in the classic settings. Otherwise it has one real per particle, and once the
    // tables are built its contents are no longer needed, so projected_radii gets it as working
    // room.
    std::vector<double> radius;
    if (settings_are_classic(settings)) {
        classic_profiles(set, planes, settings, threads, observer, result);
    } else {
        radius =
            reserve_reals_on_threads(static_cast<size_t>(set.count), "analyse_particles", threads);
        profile_tables(set, planes, settings, threads, exponent, radius, observer, result);
    }
    if (settings.summaries) {
        projected_radii(set, planes, settings.sort_path, threads, shared,
                        radius.empty() ? nullptr : radius.data(), result);
    }
    // The planes hold spans into the frame, so it may be moved out only after their last use.
    if (settings.keep_frame) result.frame = std::move(frame);
}

}  // namespace

// The return after the switch serves a value that no case names; fit_method_name does the same.
std::string_view weighting_name(Weighting weight) {
    switch (weight) {
        case Weighting::Light:
            return "light";
        case Weighting::Mass:
            return "mass";
        case Weighting::Number:
            return "number";
    }
    return "light";
}

std::string_view fit_method_name(FitMethod fit) {
    switch (fit) {
        case FitMethod::Classic:
            return "classic";
        case FitMethod::Weighted:
            return "weighted";
        case FitMethod::Likelihood:
            return "likelihood";
    }
    return "classic";
}

// Decides between the two routes: classic settings keep the catalogue's unit and light weights and
// use classic_profiles, others go through scaling and profile_tables. For the limits it is
// presence that counts, so even an rmin of 0 leaves the classic route. The centre, sphere, box,
// annulus count and summaries play no part.
bool settings_are_classic(const AnalysisSettings& s) {
    return s.bins == BinKind::Linear && !s.rmin && !s.rmax && !s.rmax_quantile &&
           s.shape == ShapeMethod::Single && s.weight == Weighting::Light &&
           s.fit == FitMethod::Classic;
}

// Returns the first problem found, or an empty string when there is none. The order matters for
// the later checks, which compare limits already known to be finite.
std::string settings_problem(const AnalysisSettings& s) {
    if (std::string problem = box_problem(s.box); !problem.empty()) return problem;
    if (s.centre &&
        !(std::isfinite(s.centre->x) && std::isfinite(s.centre->y) && std::isfinite(s.centre->z))) {
        return "the centre's coordinates must be finite";
    }
    if (s.sphere && !(*s.sphere > 0.0 && std::isfinite(*s.sphere))) {
        return "the sphere's radius must be a finite value above 0";
    }
    // The checks below concern only the other route.
    if (settings_are_classic(s)) return "";
    if (s.annulus_count < 1) return "the number of annuli must be at least 1";
    if (s.rmin && !(*s.rmin >= 0.0 && std::isfinite(*s.rmin))) {
        return "rmin must be a finite value of at least 0";
    }
    if (s.rmax && !(*s.rmax > 0.0 && std::isfinite(*s.rmax))) {
        return "rmax must be a finite value above 0";
    }
    if (s.rmax && s.rmax_quantile) return "rmax and rmax_quantile exclude each other";
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (s.rmax_quantile && !(*s.rmax_quantile > 0.0 && *s.rmax_quantile <= 1.0)) {
        return "rmax_quantile must lie in (0, 1]";
    }
    // Equal limits are refused as well. An rmin given with rmax_quantile cannot be compared here,
    // since that outer edge is known only once the radii are.
    if (s.rmin && s.rmax && !(*s.rmin < *s.rmax)) return "rmin must lie below rmax";
    // An rmin of 0 passes the general check above but has no logarithm to start from.
    if (s.rmin && s.bins == BinKind::Log && !(*s.rmin > 0.0)) {
        return "log annuli need rmin above 0";
    }
    return "";
}

// The one list from which both the settings line and the table metadata are made. The keys
// mass_to_light, exponent, annuli, bins, shape, weight and fit are present whatever the settings;
// the three limits appear only when given.
std::vector<SettingEntry> settings_entries(const AnalysisSettings& s) {
    std::vector<SettingEntry> entries = {
        {"mass_to_light", s.k},
        {"exponent", s.p},
        {"annuli", int64_t{s.annulus_count}},
        {"bins", std::string(bin_kind_name(s.bins))},
    };
    if (s.rmin) entries.push_back({"rmin", *s.rmin});
    if (s.rmax) entries.push_back({"rmax", *s.rmax});
    if (s.rmax_quantile) entries.push_back({"rmax_quantile", *s.rmax_quantile});
    entries.push_back({"shape", std::string(shape_method_name(s.shape))});
    entries.push_back({"weight", std::string(weighting_name(s.weight))});
    entries.push_back({"fit", std::string(fit_method_name(s.fit))});
    return entries;
}

// The pointer looks into `entries` and is lost when that vector changes or goes away. Null means
// the key is not there.
const SettingEntry* find_setting(const std::vector<SettingEntry>& entries, std::string_view key) {
    for (const SettingEntry& entry : entries) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

EcsvMeta setting_meta(const SettingEntry& entry) {
    if (const double* real = std::get_if<double>(&entry.value))
        return number_meta(entry.key, *real);
    if (const int64_t* count = std::get_if<int64_t>(&entry.value)) {
        return integer_meta(entry.key, *count);
    }
    // Whatever is neither a real nor a count must be text here; std::get throws if the value holds
    // another type.
    return {entry.key, std::get<std::string>(entry.value)};
}

std::string setting_text(const SettingEntry& entry) {
    if (const double* real = std::get_if<double>(&entry.value)) return ecsv_real(*real);
    if (const int64_t* count = std::get_if<int64_t>(&entry.value)) return std::to_string(*count);
    return std::get<std::string>(entry.value);
}

// Builds one line from the table below, in its order. With no limits given it contains
// "rmin=default rmax=farthest"; with a quantile, "rmax=q" followed by its value.
std::string settings_description(const AnalysisSettings& s) {
    const std::vector<SettingEntry> entries = settings_entries(s);
    // Each part's label, its entry, and its text when the option is not given.
    constexpr std::array<std::array<std::string_view, 3>, 9> kParts = {{
        {"k=", "mass_to_light", ""},
        {" p=", "exponent", ""},
        {" N=", "annuli", ""},
        {" bins=", "bins", ""},
        {" rmin=", "rmin", "default"},
        {" rmax=", "rmax", "farthest"},
        {" shape=", "shape", ""},
        {" weight=", "weight", ""},
        {" fit=", "fit", ""},
    }};
    const SettingEntry* quantile = find_setting(entries, "rmax_quantile");
    std::string text;
    for (const auto& [label, key, otherwise] : kParts) {
        text += label;
        const SettingEntry* entry = find_setting(entries, key);
        // settings_problem refuses rmax together with a quantile, so in checked settings no rmax
        // entry is displaced here.
        if (key == "rmax" && quantile) {
            // The outer edge at a quantile of the radii, marked by its q.
            text += 'q';
            entry = quantile;
        }
        text += entry ? setting_text(*entry) : std::string(otherwise);
    }
    return text;
}

std::vector<EcsvMeta> profile_table_meta(const AnalysisSettings& settings, std::string_view plane,
                                         std::string_view catalogue) {
    const std::vector<SettingEntry> entries = settings_entries(settings);
    std::vector<EcsvMeta> meta;
    if (!catalogue.empty()) meta.push_back({"catalogue", std::string(catalogue)});
    meta.push_back({"plane", std::string(plane)});
    meta.push_back({"settings", settings_description(settings)});
    for (const std::string_view key :
         {"bins", "annuli", "weight", "shape", "mass_to_light", "exponent"}) {
        // The pointer is dereferenced without a test, so this list may name only keys that
        // settings_entries adds unconditionally. A key such as rmin would give null when it is not
        // set.
        meta.push_back(setting_meta(*find_setting(entries, key)));
    }
    return meta;
}

void write_profile_tables(std::string_view directory, const Analysis& analysis,
                          const AnalysisSettings& settings, std::string_view catalogue,
                          const TableUnits& units) {
    for (size_t p = 0; p < 3; ++p) {
        // A plane without a profile gets no file.
        if (!analysis.planes[p].present) continue;
        write_profile_table_file(directory, kPlaneLabels[p], analysis.planes[p].table,
                                 profile_table_meta(settings, kPlaneLabels[p], catalogue), units);
    }
}

namespace {

// The stages read their weights from set.luminosity and, outside the
// classic settings, work in units of 2^exponent (spread_scale.h): another
// weighting is swapped in and the positions scaled, and both undone by
// leave_units.
struct AnalysisUnits {
    std::vector<double> luminosity;  // the luminosities while swapped out
    bool swapped = false;
    bool scaled = false;
    int exponent = 0;
    Workers threads = 1;
};

// The luminosities are computed even when masses or equal weights will be used: they wait in
// units.luminosity and are back in the set when the total light is summed.
AnalysisUnits enter_units(ParticleSet& set, const AnalysisSettings& settings, Workers threads) {
    AnalysisUnits units;
    if (reuses_catalogue_arrays(settings)) {
        turn_masses_into_luminosities(set, settings.k, settings.p, threads);
    } else {
        compute_luminosities(set, settings.k, settings.p, threads);
    }
    // Both flags are still false here, so leave_units will have nothing to undo and the stages run
    // with exponent 0.
    if (settings_are_classic(settings)) return units;
    units.swapped = settings.weight != Weighting::Light;
    if (units.swapped) {
        units.luminosity = reserve_reals_on_threads(static_cast<size_t>(set.count),
                                                    "analyse_particles: weights", threads);
        if (settings.weight == Weighting::Mass) {
            std::copy(set.mass.begin(), set.mass.end(), units.luminosity.begin());
        } else {
            std::fill(units.luminosity.begin(), units.luminosity.end(), 1.0);
        }
        // Until this swap units.luminosity holds the new weights, afterwards the real
        // luminosities. leave_units repeats the same swap to put them back.
        std::swap(set.luminosity, units.luminosity);
    }
    units.threads = threads;
    units.exponent = spread_exponent(set, threads);
    units.scaled = true;
    // The minus sign divides by 2^exponent: with exponent 10 a coordinate of 1024 becomes 1.
    // leave_units applies the positive exponent.
    scale_positions(set, -units.exponent, threads);
    return units;
}

void leave_units(ParticleSet& set, AnalysisUnits& units) {
    if (units.scaled) scale_positions(set, units.exponent, units.threads);
    if (units.swapped) std::swap(set.luminosity, units.luminosity);
}

// Runs `stages(exponent)` between enter_units and leave_units, which also
// follows a failure.
template <typename Stages>
void in_units(ParticleSet& set, const AnalysisSettings& settings, Workers threads, Stages stages) {
    AnalysisUnits units = enter_units(set, settings, threads);
    try {
        stages(units.exponent);
    } catch (...) {
        // The set gets its unit and its luminosities back before the exception goes on to the
        // caller.
        leave_units(set, units);
        throw;
    }
    leave_units(set, units);
}

// The centre that the analysis of every particle would find.
Point3 searched_centre(ParticleSet& set, const AnalysisSettings& settings, Workers threads) {
    Point3 centre;
    // Only the centre stage runs, with the same weights and unit as a full analysis. The survey is
    // made inside, after the weights are in place, and the centre is scaled back here because the
    // exponent is known only to this call.
    in_units(set, settings, threads, [&](int exponent) {
        const std::optional<LightSurvey> survey = shared_survey(set, settings.sort_path, threads);
        centre = scaled_point(
            robust_center(set, settings.sort_path, nullptr, threads, survey ? &*survey : nullptr),
            exponent);
    });
    return centre;
}

Analysis analysis_of(ParticleSet& set, const AnalysisSettings& settings, Workers threads,
                     StageObserver& observer) {
    Analysis result;
    result.particles = set.count;
    in_units(set, settings, threads, [&](int exponent) {
        run_stages(set, settings, threads, exponent, observer, result);
        // Must follow all stages, which still exchange lengths in working units, and must run
        // once, as a second call would scale them again.
        scale_lengths(result, exponent);
    });
    return result;
}

// (Built by appending: g++ 12 warns falsely about "(" + std::string.)
std::string point_text(Point3 p) {
    std::string text = "(";
    text.append(ecsv_real(p.x)).append(", ").append(ecsv_real(p.y)).append(", ");
    text.append(ecsv_real(p.z)).append(")");
    return text;
}

}  // namespace

// Works on the caller's set itself: positions may be wrapped, particles outside the sphere
// dropped, and what is left is centred. The particle count and the totals describe those that were
// kept.
Analysis analyse_particles(ParticleSet& set, const AnalysisSettings& given,
                           StageObserver* observer) {
    // Thrown before the set is touched, so bad settings leave it as it was.
    if (const std::string problem = settings_problem(given); !problem.empty()) {
        Error e;
        e.kind = ErrorKind::Usage;
        e.place = "analyse_particles";
        e.detail = problem;
        throw_error(e);
    }
    // No kernel splits fewer than 2 kMinParallelRange particles: a small
    // catalogue starts no threads.
    const int useful = static_cast<int>(std::clamp<int64_t>(
        set.count / static_cast<int64_t>(kMinParallelRange), 1, std::max(given.threads, 1)));
    const Team team = start_team(useful);
    // Holds a bare pointer to the team, so `team` has to be declared first and outlive it.
    const Workers threads(useful, team.get());
    // A copy, because the sphere step below fixes the centre and clears the sphere.
    AnalysisSettings settings = given;
    int64_t wrapped = 0;
    // Wrapping comes first because the centre search and the sphere cut are not told of the box
    // and take the positions as they stand. `wrapped` therefore also counts particles that the
    // sphere then drops.
    if (is_periodic(settings.box)) {
        const Point3 about =
            settings.centre ? *settings.centre : periodic_first_centre(set, settings.box);
        wrapped = wrap_about(set, about, settings.box);
    }
    if (settings.sphere) {
        // Without a given centre, the search runs over all particles, before any is dropped.
        const Point3 centre =
            settings.centre ? *settings.centre : searched_centre(set, settings, threads);
        if (keep_within_sphere(set, centre, *settings.sphere) == 0) {
            throw_catalogue_failure("", "sphere",
                                    "no particle lies within " + ecsv_real(*settings.sphere) +
                                        " of the centre " + point_text(centre));
        }
        // Fixing the centre makes the analysis use the one the sphere was cut around, instead of
        // searching again among the particles left.
        settings.centre = centre;
        settings.sphere.reset();
    }
    // Stands in when no observer is given, so the stages can call one without testing for null.
    StageObserver silent;
    Analysis result = analysis_of(set, settings, threads, observer ? *observer : silent);
    result.wrapped = wrapped;
    if (!settings.summaries) return result;
    // in_units has put the luminosities back by now, so this is the total light even when the
    // analysis was weighted by mass or number.
    const LightTotals totals = continue_light_totals({}, set.luminosity, set.mass);
    result.total_mass = totals.mass;
    result.total_light = totals.light;
    return result;
}
