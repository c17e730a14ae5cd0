#include "driver/ask_settings.h"

#include <string>

#include "driver/run_end.h"
#include "io/console.h"
#include "io/free_format_input.h"
#include "io/output_forms.h"

namespace {

constexpr size_t kFilenameCapacity = 256;

// The prompt must stand on the console before the program waits for the
// answer, also when standard output is a pipe.
void prompt(std::string_view text) {
    console_write(FreeFormatLine({text}));
    console_flush();
}

double read_real_answer(TextSource& input, std::string_view place) {
    const ValueKind kind = ValueKind::Real;
    double value = 0.0;
    const ReadStatus status = read_values(input, &kind, 1, nullptr, &value);
    if (status != ReadStatus::Ok) report_input_error(place, read_status_text(status));
    return value;
}

int32_t read_integer_answer(TextSource& input, std::string_view place) {
    const ValueKind kind = ValueKind::Integer;
    int32_t value = 0;
    const ReadStatus status = read_values(input, &kind, 1, &value, nullptr);
    if (status != ReadStatus::Ok) report_input_error(place, read_status_text(status));
    return value;
}

}  // namespace

void apply_defaults(RunSettings& settings) {
    if (settings.max_fit_radius <= 0.0) settings.max_fit_radius = 1.0;
    // == 0 is also true for -0.0; NaN fails every test and stays NaN.
    if (settings.k == 0.0) settings.k = 1.0;
    if (settings.p == 0.0) settings.p = 3.5;
    if (settings.annulus_count == 0) settings.annulus_count = 200;
}

RunSettings ask_settings(TextSource& input) {
    RunSettings settings;

    prompt("Enter input filename:");
    std::string line;
    if (!read_whole_line(input, line)) {
        report_input_error("ask_settings, reading the input filename", "end of file");
    }
    if (line.size() > kFilenameCapacity) line.resize(kFilenameCapacity);
    line.resize(kFilenameCapacity, ' ');
    settings.input_filename = line;

    prompt("Mass-to-light factor k (default 1.0):");
    settings.k = read_real_answer(input, "ask_settings, reading k");
    prompt("Mass-to-light exponent p (default 3.5):");
    settings.p = read_real_answer(input, "ask_settings, reading p");
    // The prompt says 20; the default that applies is 200.
    prompt("Number of ellipsoidal annuli N (default 20):");
    settings.annulus_count = read_integer_answer(input, "ask_settings, reading N");
    prompt("Max fitteradius: ");
    settings.max_fit_radius = read_real_answer(input, "ask_settings, reading the max fit radius");

    apply_defaults(settings);
    return settings;
}
