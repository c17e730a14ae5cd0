#pragma once

#include "driver/run_settings.h"
#include "io/text_source.h"

/// Prints the five prompts on the console, reads the five answers from `input`
/// (standard input in the program) and applies the defaults once after the
/// last answer. An unreadable answer or the end of input ends the run with
/// report_input_error.
RunSettings ask_settings(TextSource& input);

/// The default rules alone: max_fit_radius <= 0 -> 1.0, k == 0 -> 1.0,
/// p == 0 -> 3.5, annulus_count == 0 -> 200. NaN stays NaN.
void apply_defaults(RunSettings& settings);
