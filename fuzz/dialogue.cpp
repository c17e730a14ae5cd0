// The console dialogue over arbitrary standard input: read_answers against
// the rules (the first line whole as a 256-character name, then a real, a
// real, an integer and a real by the list read), with the prompt hook called
// once per step in order. The first input byte chooses the buffer size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/ask_settings.h"
#include "driver/run_settings.h"
#include "fuzz_support.h"
#include "io/text_source.h"

namespace {

// The hook is a plain function pointer; the steps it saw are kept here.
int g_steps_seen = 0;
bool g_out_of_order = false;

void note_step(int step) {
    if (step != g_steps_seen) g_out_of_order = true;
    ++g_steps_seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t buffer_bytes = fuzz::pick_buffer_bytes(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int fd = fuzz::memory_file(text);

    TextSource input;
    attach_text_source(input, fd, buffer_bytes);
    RunSettings settings;
    DialogueFailure failure;
    g_steps_seen = 0;
    g_out_of_order = false;
    const bool complete = read_answers(input, settings, failure, note_step);
    close_text_source(input);
    ::close(fd);

    // The rules: the name is the first line without its LF or CR LF.
    RunSettings expected;
    DialogueFailure expected_failure;
    bool expected_complete = true;
    size_t pos = 0;
    if (text.empty()) {
        expected_complete = false;
        expected_failure = {0, ReadStatus::EndOfFile};
    } else {
        const size_t lf = text.find('\n');
        std::string line(text.substr(0, lf));
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        line.resize(256, ' ');
        expected.input_filename = line;
        double* const reals[5] = {nullptr, &expected.analysis.k, &expected.analysis.p, nullptr,
                                  &expected.max_fit_radius};
        for (int step = 1; step < 5 && expected_complete; ++step) {
            const ValueKind kind = step == 3 ? ValueKind::Integer : ValueKind::Real;
            const ReadStatus status = fuzz::reference_read(
                text, pos, &kind, 1, &expected.analysis.annulus_count, reals[step]);
            if (status != ReadStatus::Ok) {
                expected_complete = false;
                expected_failure = {step, status};
            }
        }
    }

    FUZZ_CHECK(!g_out_of_order, "prompt hook called out of order");
    FUZZ_CHECK(complete == expected_complete, "read_answers gave %d, expected %d", complete,
               expected_complete);
    if (!complete) {
        FUZZ_CHECK(
            failure.step == expected_failure.step && failure.status == expected_failure.status,
            "failure at step %d status %d, expected step %d status %d", failure.step,
            static_cast<int>(failure.status), expected_failure.step,
            static_cast<int>(expected_failure.status));
        FUZZ_CHECK(g_steps_seen == failure.step + 1, "%d prompts before a failure at step %d",
                   g_steps_seen, failure.step);
        return 0;
    }
    FUZZ_CHECK(g_steps_seen == 5, "%d prompts in a complete dialogue", g_steps_seen);
    FUZZ_CHECK(settings.input_filename.size() == 256, "name of %zu characters",
               settings.input_filename.size());
    FUZZ_CHECK(settings.input_filename == expected.input_filename, "name \"%s\", expected \"%s\"",
               fuzz::shown(settings.input_filename).c_str(),
               fuzz::shown(expected.input_filename).c_str());
    FUZZ_CHECK(fuzz::same_real(settings.analysis.k, expected.analysis.k), "k %a, expected %a",
               settings.analysis.k, expected.analysis.k);
    FUZZ_CHECK(fuzz::same_real(settings.analysis.p, expected.analysis.p), "p %a, expected %a",
               settings.analysis.p, expected.analysis.p);
    FUZZ_CHECK(settings.analysis.annulus_count == expected.analysis.annulus_count,
               "N %d, expected %d", settings.analysis.annulus_count,
               expected.analysis.annulus_count);
    FUZZ_CHECK(fuzz::same_real(settings.max_fit_radius, expected.max_fit_radius),
               "radius %a, expected %a", settings.max_fit_radius, expected.max_fit_radius);
    return 0;
}
