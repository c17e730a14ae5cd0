#pragma once

#include <string_view>

#include "io/catalogue.h"
#include "io/particle_set.h"

/// Which inner procedures the run uses. The program always takes the fast
/// paths; the straightforward ones (full quicksort and walk for every cut
/// radius, the annulus scan over every annulus) give the same output and are
/// there for the reference tool and the benchmark to compare against, as is
/// the choice of reader.
struct RunPaths {
    bool straightforward = false;
    // Reads the catalogue (io/catalogue.h's read_catalogue_for_analysis, or
    // another with read_catalogue's contract, such as the reference tool's
    // plain one).
    void (*read)(std::string_view input_filename, ParticleSet& set) = read_catalogue_for_analysis;
};

/// The whole run: dialogue on standard input, catalogue, centre, R50, axes, the
/// three profiles with their fit-script runs, "Analysis complete.". Returns
/// the exit status of a completed run (0); every other ending (run_end.h)
/// leaves the process from here.
int run_starprofile(RunPaths paths = {});
