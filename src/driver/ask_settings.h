#pragma once

#include <string_view>

#include "driver/run_settings.h"
#include "io/free_format_input.h"
#include "io/text_source.h"

/// The five prompts, in dialogue order.
extern const std::string_view kPromptTexts[5];

/// Why the dialogue could not be completed: the 0-based step whose answer
/// failed and the problem.
struct DialogueFailure {
    int step = 0;
    ReadStatus status = ReadStatus::Ok;
};

/// Reads the five answers from `input` into `settings` (no defaults applied),
/// calling `before_answer(step)` before each read (the program prints the
/// prompt there). Returns false and fills `failure` at the first answer that
/// cannot be read; the end of input is ReadStatus::EndOfFile.
bool read_answers(TextSource& input, RunSettings& settings, DialogueFailure& failure,
                  void (*before_answer)(int step));

/// Prints the five prompts on the console, reads the five answers from `input`
/// (standard input in the program) and applies the defaults once after the
/// last answer. An unreadable answer or the end of input ends the run with
/// report_input_error.
RunSettings ask_settings(TextSource& input);

/// The default rules alone: max_fit_radius <= 0 -> 1.0, k == 0 -> 1.0,
/// p == 0 -> 3.5, annulus_count == 0 -> 200. NaN stays NaN.
void apply_defaults(RunSettings& settings);
