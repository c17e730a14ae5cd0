#include "driver/run_end.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/console.h"

namespace {

// stderr is unbuffered; one fputs per message keeps each message one write.
void write_error_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

// Console output that was still buffered must reach the console before the
// process ends; if that fails, an orderly stop would report success for a
// transcript that was lost (console_finish then ends the run with status 2).
[[noreturn]] void leave(int status) {
    if (status == 0) {
        console_finish();
    } else {
        std::fflush(stdout);
    }
    std::_Exit(status);
}

}  // namespace

void stop_run() { leave(0); }

void report_allocation_failure(std::string_view place, uint64_t bytes, int error_number) {
    char count[32];
    std::snprintf(count, sizeof count, "%" PRIu64, bytes);
    std::fflush(stdout);
    write_error_line(std::string(place) + ": Error allocating " + count +
                     " bytes: " + std::strerror(error_number) + "\n");
    leave(1);
}

void report_input_error(std::string_view place, std::string_view problem) {
    std::fflush(stdout);
    write_error_line(std::string(place) + ": standard input: " + std::string(problem) + "\n");
    leave(2);
}

void report_output_failure(std::string_view place, std::string_view subject,
                           std::string_view problem) {
    std::fflush(stdout);
    write_error_line(std::string(place) + ": " + std::string(subject) + ": " +
                     std::string(problem) + "\n");
    leave(2);
}

void report_too_many_particles(std::string_view path) {
    std::fflush(stdout);
    write_error_line("count_particle_lines: " + std::string(path) +
                     ": more than 2147483647 particle lines; the particle count is a 32-bit "
                     "integer\n");
    leave(2);
}
