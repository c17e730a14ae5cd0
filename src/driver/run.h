#pragma once

/// Which inner procedures the run uses. The program always takes the fast
/// paths; the straightforward ones (full quicksort and walk for every cut
/// radius, the annulus scan over every annulus) give the same output and are
/// there for the reference tool and the benchmark to compare against.
struct RunPaths {
    bool straightforward = false;
};

/// The whole run: dialogue on standard input, catalogue, centre, R50, axes, the
/// three profiles with their fit-script runs, "Analysis complete.". Returns
/// the exit status of a completed run (0); every other ending (run_end.h)
/// leaves the process from here.
int run_starprofile(RunPaths paths = {});
