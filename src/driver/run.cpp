#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "analysis/analysis.h"
#include "base/error.h"
#include "base/process.h"
#include "driver/ask_settings.h"
#include "driver/console.h"
#include "driver/run_end.h"
#include "driver/run_settings.h"
#include "fitting/fit_script.h"
#include "io/output_file.h"
#include "io/output_forms.h"
#include "io/particle_set.h"
#include "io/text_source.h"
#include "profiles/profile.h"

namespace {

// The classic's console through the stages: each stage's lines as it ends,
// and for each plane its profile file, then the fit script written and run,
// before the next plane is built.
struct ClassicStages final : StageObserver {
    double max_fit_radius = 0.0;

    void centred(const Point3& c) override {
        console_write(FreeFormatLine({"Robust lum-weighted center: ", c.x, c.y, c.z}));
    }

    void half_light(double r50, int64_t inside) override {
        console_write(
            ComposedLine({" Beregner akser for kernen indenfor R50 =", FixedField(r50, 12, 6)}));
        console_write(
            FreeFormatLine({"Antal partikler indenfor R50:", static_cast<int32_t>(inside)}));
    }

    void shaped(const ShapeResult& shape) override {
        const AxisScales& s = shape.axes.scales;
        console_write(ComposedLine({"Axis scales (a,b,c):", FixedField(s.a, 12, 6),
                                    FixedField(s.b, 12, 6), FixedField(s.c, 12, 6)}));
        console_write(ComposedLine(
            {"Axis ratios b/a, c/a: ", FixedField(s.b / s.a, 8, 4), FixedField(s.c / s.a, 8, 4)}));
    }

    // A plane without extent writes nothing and runs nothing; a profile file
    // that cannot be opened costs only that file, a fit script that cannot be
    // opened only the plane's fit.
    void profiled(size_t plane, const PlaneResult& result) override {
        if (!result.present) return;
        try {
            write_profile_file({}, kPlaneLabels[plane], result.profile);
        } catch (const StarprofileError& failure) {
            if (!is_creation_failure(failure.error())) throw;
        }
        try {
            write_fit_script(max_fit_radius);
        } catch (const StarprofileError& failure) {
            if (!is_creation_failure(failure.error())) throw;
            return;
        }
        // The script writes to the same console; whatever the program printed
        // so far must stand before its first line.
        console_flush();
        const ChildOutcome outcome = run_fit_script();
        // Ctrl-C or Ctrl-\ ended the fit: the whole run ends with it, as a
        // shell's would; a SIGTERM that was passed on to the fit ends it too.
        if (const int signal = interrupting_signal(outcome)) end_by_signal(signal);
    }
};

void analyse(const RunSettings& settings, RunPaths paths) {
    ParticleSet set;
    paths.read(settings.input_filename, set);
    // A 32-bit count: the counting pass allows no more.
    console_write(FreeFormatLine({"Read", static_cast<int32_t>(set.count), "particles"}));

    AnalysisSettings analysis = settings.analysis;
    if (paths.straightforward) {
        analysis.sort_path = SortPath::Straightforward;
        analysis.search = AnnulusSearch::Linear;
    }
    analysis.summaries = false;
    analysis.reuse_catalogue_arrays = true;
    ClassicStages stages;
    stages.max_fit_radius = settings.max_fit_radius;
    analyse_particles(set, analysis, &stages);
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
