#pragma once

/// The whole run: dialogue on standard input, catalogue, centre, R50, axes, the
/// three profiles with their fit-script runs, "Analysis complete.". Returns
/// the exit status of a completed run (0); every other ending leaves the
/// process from inside.
int run_starprofile();
