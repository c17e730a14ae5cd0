#include "driver/run.h"

#include <unistd.h>

#include <csignal>

#include "driver/ask_settings.h"
#include "driver/run_settings.h"
#include "io/catalogue.h"
#include "io/console.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "io/text_source.h"
#include "profiles/analyze_plane.h"
#include "structure/half_light.h"
#include "structure/luminosity.h"
#include "structure/principal_axes.h"
#include "structure/robust_center.h"

int run_starprofile(RunPaths paths) {
    // A console whose reader has gone (a closed pipe) is an output failure
    // like any other, with a message and status 2, not a silent death by
    // signal. The fit script's Python ignores the signal by itself anyway.
    std::signal(SIGPIPE, SIG_IGN);
    RunSettings settings;
    {
        TextSource input;
        attach_text_source(input, STDIN_FILENO);
        settings = ask_settings(input);
    }

    ParticleSet set;
    read_catalogue(settings.input_filename, set);

    compute_luminosities(set, settings.k, settings.p);
    const SortPath sort_path = paths.straightforward ? SortPath::Straightforward : SortPath::Fast;
    const Point3 centre = robust_center(set, sort_path);
    console_write(FreeFormatLine({"Robust lum-weighted center: ", centre.x, centre.y, centre.z}));
    shift_to_center(set, centre);

    const double r50 = half_light_radius(set, sort_path);
    console_write(
        ComposedLine({" Beregner akser for kernen indenfor R50 =", FixedField(r50, 12, 6)}));
    console_write(FreeFormatLine({"Antal partikler indenfor R50:", count_within_radius(set, r50)}));

    const PrincipalAxes axes = principal_axes(set, r50);
    const AxisScales& s = axes.scales;
    console_write(ComposedLine({"Axis scales (a,b,c):", FixedField(s.a, 12, 6),
                                FixedField(s.b, 12, 6), FixedField(s.c, 12, 6)}));
    console_write(ComposedLine(
        {"Axis ratios b/a, c/a: ", FixedField(s.b / s.a, 8, 4), FixedField(s.c / s.a, 8, 4)}));
    const PrincipalCoordinates frame = rotate_to_principal_frame(set, axes.directions);

    const int32_t n = set.count;
    const int32_t annuli = settings.annulus_count;
    const double fit_radius = settings.max_fit_radius;
    const AnnulusSearch search =
        paths.straightforward ? AnnulusSearch::Linear : AnnulusSearch::Binary;
    analyze_plane("ab", frame.a, frame.b, n, s.a, s.b, annuli, fit_radius, set.luminosity, search);
    analyze_plane("ac", frame.a, frame.c, n, s.a, s.c, annuli, fit_radius, set.luminosity, search);
    analyze_plane("bc", frame.b, frame.c, n, s.b, s.c, annuli, fit_radius, set.luminosity, search);

    console_write(FreeFormatLine({"Analysis complete."}));
    console_finish();
    return 0;
}
