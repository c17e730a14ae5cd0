#pragma once

#include <string>
#include <string_view>

#include "base/process.h"

/// Line 24 of the fit script for this radius (the radius in ShortestGeneral).
std::string fit_script_radius_line(double max_fit_radius);

/// The whole script text for this radius: 73 lines, each ended by "\n".
std::string fit_script_text(double max_fit_radius);

/// The script's file name, "fit_all_profiles.py".
extern const std::string_view kFitScriptName;

/// Writes kFitScriptName in `directory` (empty: the working directory). A
/// failed open (nothing written), write or close throws the output failure.
void write_fit_script(double max_fit_radius, std::string_view directory = {});

/// The classic command line, "python fit_all_profiles.py", run through the
/// system shell.
extern const char* const kFitCommand;

/// Runs kFitCommand through /bin/sh in the working directory with the
/// inherited console and waits for it. A shell that reports that the
/// command cannot be found (127) or run (126), or that cannot be started
/// itself, throws the output failure naming the command. Every other ending
/// comes back for the caller to judge (an interrupt among them; a shell
/// reports a child ended by SIGINT or SIGQUIT as 130 or 131, which counts as
/// that signal).
ChildOutcome run_fit_script();
