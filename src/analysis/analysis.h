#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/particle_set.h"
#include "profiles/profile.h"
#include "profiles/profile_table.h"
#include "structure/cut_radius.h"
#include "structure/principal_axes.h"
#include "structure/region.h"
#include "structure/robust_center.h"
#include "structure/shape.h"

/// The whole analysis of one catalogue in memory, its stages written once
/// here and in this order: luminosities, robust centre, shift, R50 and the
/// count within it, the shape (principal axes of the core), rotation into the
/// principal frame, the three plane profiles, then the projected half-light
/// radii. Every front end runs it: the classic program hears each stage
/// through a StageObserver and prints there; starprofile-run and the Python
/// module take the result.
///
/// Options beyond the classic (annuli, shape, weighting, fits) are opt-in:
/// every default below is the classic's, and with all of them at their
/// defaults (settings_are_classic) the analysis is the classic one to the last
/// bit. With any of them changed the analysis runs in units of a power of two
/// near the catalogue's spread (spread_scale.h), so that the classic's
/// absolute stopping rules act as relative ones and every length it reports
/// scales exactly with the catalogue's unit; it then builds profile tables
/// (profile_table.h) instead of the classic profiles.

/// What weighs each particle in the centre, R50, the shape, the half-light
/// radii and the profiles: its light (the classic), its mass, or 1.
enum class Weighting : uint8_t { Light, Mass, Number };

/// How the profiles are fitted: by the classic script over the classic
/// profile files, by the weighted script over the profile tables
/// (fitting/weighted_fit_script.h), or by the likelihood fits of the fitting
/// engine (fitting/profile_fit.h) in the process. The classic script reads
/// only the classic files, which are not written outside the classic
/// settings: there FitMethod::Classic means that no fit is made.
enum class FitMethod : uint8_t { Classic, Weighted, Likelihood };

/// "light", "mass", "number"; "classic", "weighted", "likelihood".
std::string_view weighting_name(Weighting weight);
std::string_view fit_method_name(FitMethod fit);

/// The settings, taken as given (no "0 means the default" rule here).
struct AnalysisSettings {
    double k = 1.0;
    double p = 3.5;
    int32_t annulus_count = 200;
    SortPath sort_path = SortPath::Fast;
    AnnulusSearch search = AnnulusSearch::Indexed;
    /// Keep the principal-frame coordinates in the result (3 x 8 bytes a
    /// particle); otherwise they are released once the profiles are built.
    bool keep_frame = false;
    /// Measure what the classic program does not report: the projected
    /// half-light radii (PlaneResult's, line_of_sight_re) and the totals of
    /// mass and light. Without them these stay 0.
    bool summaries = true;
    /// For a front end that reads neither the masses nor the positions
    /// afterwards (the classic program): the luminosities are computed into
    /// the masses' own array and the principal frame into the positions',
    /// which are then left empty in `set`, so that neither is reserved (4 x 8
    /// bytes a particle less; an observer that throws after shaped leaves
    /// `set` without positions). Taken only with the classic settings and
    /// without summaries (which read both); it changes no result.
    bool reuse_catalogue_arrays = false;

    /// The annuli (profile_table.h: BinSettings, whose count is
    /// annulus_count); lengths in the catalogue's unit.
    BinKind bins = BinKind::Linear;
    std::optional<double> rmin;
    std::optional<double> rmax;
    std::optional<double> rmax_quantile;
    ShapeMethod shape = ShapeMethod::Single;
    Weighting weight = Weighting::Light;
    FitMethod fit = FitMethod::Classic;
    /// Threads for the per-particle kernels. Every result is the same for any
    /// count: a kernel on several threads computes each particle's values
    /// alone, and every sum runs over the particles in catalogue order.
    int threads = 1;
    /// The region analysed (structure/region.h), in the catalogue's unit.
    /// `box`: the periodic box's edges (all 0: isolated); positions are
    /// first taken to their minimum image about `centre` when it is given,
    /// else about periodic_first_centre. `centre`: the centre used instead of
    /// the robust centre search. `sphere`: only the particles within this
    /// distance of the centre are analysed; without `centre`, the centre is
    /// first searched on every particle, the sphere cut about it, and the
    /// selection analysed about that same centre (not searched again). None
    /// of these makes the settings other than classic.
    BoxEdges box = {0.0, 0.0, 0.0};
    std::optional<Point3> centre;
    std::optional<double> sphere;
    /// The name of the catalogue's length unit, for the weighted fit's plot
    /// labels only ("" for none); it changes no number and no classic file,
    /// and settings_are_classic does not look at it.
    std::string length_unit;
};

/// True when every option above has its classic value: the classic files
/// (*_profile.dat, fit_all_profiles.py) are then the output; otherwise the
/// profile tables (<plane>_profile.ecsv) and, with FitMethod::Weighted, the
/// weighted fit's files are, and the classic files are not written.
bool settings_are_classic(const AnalysisSettings& settings);

/// "" when the options can be used together, otherwise one English line
/// naming the problem: a box edge negative or not finite, a centre with a
/// coordinate that is not finite, a sphere not above 0 or not finite (these
/// at any settings); annulus_count < 1 outside the classic settings; rmin
/// negative or not finite; rmax not above 0 or not finite; rmax and
/// rmax_quantile both given; rmax_quantile outside (0, 1]; rmin not below a
/// given rmax; rmin 0 for log annuli.
std::string settings_problem(const AnalysisSettings& settings);

/// One science option as its texts show it: its meta key and its value (a
/// real, a count or a word). Every text of the settings (settings_description,
/// profile_table_meta, the run's table meta) is built from these, so a new
/// option is one more entry in settings_entries.
struct SettingEntry {
    std::string key;
    std::variant<double, int64_t, std::string> value;
};

/// mass_to_light, exponent, annuli, bins, then rmin, rmax and rmax_quantile
/// when given, shape, weight, fit.
std::vector<SettingEntry> settings_entries(const AnalysisSettings& settings);

/// The entry named `key`, or nullptr.
const SettingEntry* find_setting(const std::vector<SettingEntry>& entries, std::string_view key);

/// The entry's ECSV meta: a number (number_meta, integer_meta) or a word.
EcsvMeta setting_meta(const SettingEntry& entry);

/// The entry's value as settings_description writes it (ecsv_real for reals).
std::string setting_text(const SettingEntry& entry);

/// One line naming the options, for titles and logs, e.g.
/// "k=1 p=3.5 N=200 bins=log rmin=default rmax=q0.99 shape=iterative
/// weight=light fit=weighted".
std::string settings_description(const AnalysisSettings& settings);

/// The planes in the classic order, with the coordinates and scales they use.
constexpr std::array<std::string_view, 3> kPlaneLabels = {"ab", "ac", "bc"};

struct PlaneResult {
    /// Classic settings: false for a plane without extent (every particle at
    /// its centre), for which the classic writes no profile file. Otherwise:
    /// false when annulus_edges finds no usable range.
    bool present = false;
    Profile profile;     // classic settings only
    ProfileTable table;  // outside the classic settings only
    /// Projected half-light radii in the plane (half_light_radii.h): of the
    /// circular radius sqrt(u^2 + v^2) and of the profile's elliptical radius
    /// sqrt(u^2 + (v s_u/s_v)^2), measured along the plane's first axis.
    double re_circular = 0.0;
    double re_elliptical = 0.0;
};

struct Analysis {
    int64_t particles = 0;  // analysed: within the sphere when one is given
    int64_t wrapped = 0;    // particles moved to their minimum image
    Point3 centre;
    double r50 = 0.0;
    int64_t inside_r50 = 0;
    /// The chosen shape's scales and unit directions: the frame of the
    /// profiles. Equal to `shape.axes`.
    PrincipalAxes axes;
    ShapeResult shape;
    PrincipalCoordinates frame;         // empty unless keep_frame
    std::array<PlaneResult, 3> planes;  // in kPlaneLabels order
    /// Circular projected half-light radii seen along the catalogue's x, y
    /// and z axes: of sqrt(y^2 + z^2), sqrt(x^2 + z^2), sqrt(x^2 + y^2) of the
    /// centred positions.
    std::array<double, 3> line_of_sight_re = {0.0, 0.0, 0.0};
    /// Sums over the particles analysed, in catalogue order: of the masses
    /// and of the luminosities L = k m^p.
    double total_mass = 0.0;
    double total_light = 0.0;
};

/// What a front end hears as the stages go: each call once its stage is
/// done, its values in the catalogue's unit. The classic program prints each
/// stage's lines here and, for each plane, writes its profile and runs its
/// fit before the next plane is built. A call may throw: the analysis then
/// ends with that failure, `set` left in the catalogue's unit with its
/// luminosities in set.luminosity, its positions shifted to the centre when
/// the failure came after centred returned.
struct StageObserver {
    virtual ~StageObserver() = default;
    /// The centre found (or given), before the positions are shifted to it.
    virtual void centred(const Point3& /*centre*/) {}
    /// R50 and the number of particles within it.
    virtual void half_light(double /*r50*/, int64_t /*inside*/) {}
    /// The shape, whose axes are the frame of the profiles.
    virtual void shaped(const ShapeResult& /*shape*/) {}
    /// One plane (kPlaneLabels order) with its profile or table built; its
    /// half-light radii come later.
    virtual void profiled(size_t /*plane*/, const PlaneResult& /*result*/) {}
};

/// Analyses `set` (count >= 1, mass and positions filled). Adds the
/// luminosities to `set`, takes its positions to their minimum image in a
/// periodic box, keeps only the sphere's particles when a sphere is given,
/// and shifts the positions to the centre in place (in the catalogue's unit,
/// whatever the settings). `observer`, when given, hears each stage. Throws
/// the usage failure (base/error.h) with settings_problem's line when the
/// options do not go together, the catalogue failure (place "sphere") when no
/// particle lies within the sphere, the allocation failure when working
/// storage cannot be had, and whatever the observer throws; nothing else
/// fails.
Analysis analyse_particles(ParticleSet& set, const AnalysisSettings& settings,
                           StageObserver* observer = nullptr);

/// Writes <plane>_profile.ecsv (write_profile_table_file, with
/// profile_table_meta) into `directory` for every present plane of an
/// analysis made outside the classic settings, in kPlaneLabels order. A
/// failed open, write or close throws the output failure.
void write_profile_tables(std::string_view directory, const Analysis& analysis,
                          const AnalysisSettings& settings, std::string_view catalogue = {},
                          const TableUnits& units = {});

/// The meta entries of a plane's profile table: the catalogue (when given),
/// plane, settings (settings_description), bins, annuli (a number), weight,
/// shape, and the numbers k and p of L = k m^p.
std::vector<EcsvMeta> profile_table_meta(const AnalysisSettings& settings, std::string_view plane,
                                         std::string_view catalogue = {});
