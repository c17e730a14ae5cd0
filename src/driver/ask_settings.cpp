#include "driver/ask_settings.h"

#include <cstring>
#include <string>

#include "driver/console.h"
#include "driver/run_end.h"
#include "io/output_forms.h"

namespace {

constexpr size_t kFilenameCapacity = 256;

// The prompt says 20; the default that applies is 200.
constexpr std::string_view kNumberPrompt = "Number of ellipsoidal annuli N (default 20):";

const std::string_view kAnswerPlaces[5] = {
    "ask_settings, reading the input filename",
    "ask_settings, reading k",
    "ask_settings, reading p",
    "ask_settings, reading N",
    "ask_settings, reading the max fit radius",
};

// The prompt must stand on the console before the program waits for the
// answer, also when standard output is a pipe.
void print_prompt(int step) {
    console_write(FreeFormatLine({kPromptTexts[step]}));
    console_flush();
}

ReadStatus read_one(TextSource& input, ValueKind kind, int32_t* integer, double* real) {
    return read_values(input, &kind, 1, integer, real);
}

}  // namespace

const std::string_view kPromptTexts[5] = {
    "Enter input filename:",
    "Mass-to-light factor k (default 1.0):",
    "Mass-to-light exponent p (default 3.5):",
    kNumberPrompt,
    "Max fitteradius: ",
};

bool read_answers(TextSource& input, RunSettings& settings, DialogueFailure& failure,
                  void (*before_answer)(int step)) {
    before_answer(0);
    // Only the characters that the name field keeps are held: the rest of
    // the line, however long, is read past.
    std::string line;
    if (!read_line_prefix(input, line, kFilenameCapacity)) {
        failure = {0, ReadStatus::EndOfFile};
        return false;
    }
    line.resize(kFilenameCapacity, ' ');
    settings.input_filename = line;

    AnalysisSettings& analysis = settings.analysis;
    double* const reals[5] = {nullptr, &analysis.k, &analysis.p, nullptr, &settings.max_fit_radius};
    for (int step = 1; step < 5; ++step) {
        before_answer(step);
        const ReadStatus status =
            step == 3 ? read_one(input, ValueKind::Integer, &analysis.annulus_count, nullptr)
                      : read_one(input, ValueKind::Real, nullptr, reals[step]);
        if (status != ReadStatus::Ok) {
            failure = {step, status};
            return false;
        }
    }
    return true;
}

void apply_defaults(RunSettings& settings) {
    if (settings.max_fit_radius <= 0.0) settings.max_fit_radius = 1.0;
    // == 0 is also true for -0.0; NaN fails every test and stays NaN.
    AnalysisSettings& analysis = settings.analysis;
    if (analysis.k == 0.0) analysis.k = 1.0;
    if (analysis.p == 0.0) analysis.p = 3.5;
    if (analysis.annulus_count == 0) analysis.annulus_count = 200;
}

RunSettings ask_settings(TextSource& input) {
    RunSettings settings;
    DialogueFailure failure;
    if (!read_answers(input, settings, failure, print_prompt)) {
        // A standard input that fails (closed, a directory, a device error)
        // ends the data like its end, but the message says what happened.
        if (failure.status == ReadStatus::EndOfFile && input.bytes.read_error != 0) {
            report_input_error(kAnswerPlaces[failure.step],
                               std::string("read error: ") + std::strerror(input.bytes.read_error));
        }
        report_input_error(kAnswerPlaces[failure.step], read_status_text(failure.status));
    }
    apply_defaults(settings);
    return settings;
}
