#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "base/error.h"
#include "base/process.h"
#include "driver/ask_settings.h"
#include "driver/console.h"
#include "driver/run_end.h"
#include "driver/run_settings.h"
#include "fitting/fit_script.h"
#include "io/catalogue.h"
#include "io/output_file.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "io/text_source.h"
#include "profiles/profile.h"
#include "structure/cut_radius.h"
#include "structure/half_light.h"
#include "structure/luminosity.h"
#include "structure/principal_axes.h"
#include "structure/robust_center.h"

namespace {

// One plane: its profile file, then the fit script written and run. A plane
// without extent writes nothing and runs nothing; a profile file that cannot
// be opened costs only that file, a fit script that cannot be opened only
// the plane's fit.
void analyze_plane(std::string_view label, std::span<const double> u, std::span<const double> v,
                   double s_u, double s_v, const RunSettings& settings,
                   std::span<const double> luminosity, AnnulusSearch search) {
    Profile profile;
    if (!build_profile(u, v, luminosity, s_u, s_v, settings.annulus_count, profile, search)) {
        return;
    }
    try {
        write_profile_file({}, label, profile);
    } catch (const StarprofileError& failure) {
        if (!is_creation_failure(failure.error())) throw;
    }
    try {
        write_fit_script(settings.max_fit_radius);
    } catch (const StarprofileError& failure) {
        if (!is_creation_failure(failure.error())) throw;
        return;
    }
    // The script writes to the same console; whatever the program printed so
    // far must stand before its first line.
    console_flush();
    const ChildOutcome outcome = run_fit_script();
    // Ctrl-C or Ctrl-\ ended the fit: the whole run ends with it, as a
    // shell's would; a SIGTERM that was passed on to the fit ends it too.
    if (const int signal = interrupting_signal(outcome)) end_by_signal(signal);
}

void analyse(const RunSettings& settings, RunPaths paths) {
    ParticleSet set;
    paths.read(settings.input_filename, set);
    // A 32-bit count: the counting pass allows no more.
    const int32_t count = static_cast<int32_t>(set.count);
    console_write(FreeFormatLine({"Read", count, "particles"}));

    // No stage reads a mass once the lights are known, nor a position once
    // the frame is: both are turned into their successors in place.
    turn_masses_into_luminosities(set, settings.k, settings.p);
    const SortPath sort_path = paths.straightforward ? SortPath::Straightforward : SortPath::Fast;
    // One survey of the lights serves the centre search and R50 (the
    // straightforward paths read none).
    LightSurvey survey;
    if (!paths.straightforward) survey = survey_light(set.luminosity.data(), set.luminosity.size());
    const Point3 centre = robust_center(set, sort_path, nullptr, 1, &survey);
    console_write(FreeFormatLine({"Robust lum-weighted center: ", centre.x, centre.y, centre.z}));
    shift_to_center(set, centre);

    const double r50 = half_light_radius(set, sort_path, nullptr, 1, &survey);
    console_write(
        ComposedLine({" Beregner akser for kernen indenfor R50 =", FixedField(r50, 12, 6)}));
    const int32_t inside = static_cast<int32_t>(count_within_radius(set, r50));
    console_write(FreeFormatLine({"Antal partikler indenfor R50:", inside}));

    const PrincipalAxes axes = principal_axes(set, r50);
    const AxisScales& s = axes.scales;
    console_write(ComposedLine({"Axis scales (a,b,c):", FixedField(s.a, 12, 6),
                                FixedField(s.b, 12, 6), FixedField(s.c, 12, 6)}));
    console_write(ComposedLine(
        {"Axis ratios b/a, c/a: ", FixedField(s.b / s.a, 8, 4), FixedField(s.c / s.a, 8, 4)}));
    const PrincipalCoordinates frame = turn_positions_into_principal_frame(set, axes.directions);

    const AnnulusSearch search =
        paths.straightforward ? AnnulusSearch::Linear : AnnulusSearch::Indexed;
    analyze_plane("ab", frame.a, frame.b, s.a, s.b, settings, set.luminosity, search);
    analyze_plane("ac", frame.a, frame.c, s.a, s.c, settings, set.luminosity, search);
    analyze_plane("bc", frame.b, frame.c, s.b, s.c, settings, set.luminosity, search);
}

}  // namespace

int run_starprofile(RunPaths paths) {
    // A console whose reader has gone (a closed pipe) is an output failure
    // like any other, with a message and status 2, not a silent death by
    // signal. The fit script's Python ignores the signal by itself anyway.
    std::signal(SIGPIPE, SIG_IGN);
    keep_allocation_failures_reportable();
    RunSettings settings;
    try {
        {
            TextSource input;
            attach_text_source(input, STDIN_FILENO);
            settings = ask_settings(input);
        }
        analyse(settings, paths);
    } catch (const StarprofileError& failure) {
        end_run_with(failure.error(), settings.input_filename);
    } catch (const std::bad_alloc&) {
        // Only the small texts of the run itself get here (every array
        // reservation is reported with its size): too little memory is left
        // to say more.
        report_allocation_failure("starprofile", 0, ENOMEM);
    }
    console_write(FreeFormatLine({"Analysis complete."}));
    console_finish();
    return 0;
}
