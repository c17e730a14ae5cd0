#pragma once

/// The whole run of starprofile-run: the command line, the checks made before
/// any work (options, folder names, the fits' interpreter, the output folder
/// and its table), then each catalogue in turn, its row of results.ecsv
/// written as it finishes. Returns the exit status: 0 when every catalogue
/// was analysed and every fit made, 1 when a catalogue failed or a fit is
/// missing, 2 for a usage error. An interrupt during a fit ends the process
/// by that signal once the catalogue's row is written.
int run_starprofile_run(int argc, const char* const* argv);
