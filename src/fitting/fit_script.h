#pragma once

#include <string>

/// Line 24 of the fit script for this radius (the radius in ShortestGeneral).
std::string fit_script_radius_line(double max_fit_radius);

/// The whole script text for this radius: 73 lines, each ended by "\n".
std::string fit_script_text(double max_fit_radius);

/// Writes "fit_all_profiles.py" in the working directory. False, without a
/// word and with nothing written, when it cannot be opened; a failed write or
/// close ends the run.
bool write_fit_script(double max_fit_radius);

/// Flushes the console, runs "python fit_all_profiles.py" through /bin/sh in
/// the working directory with the inherited console and waits. Its exit status
/// is ignored, except that a shell that cannot be started or reports 126/127
/// ends the run (exit status 2).
void run_fit_script();
