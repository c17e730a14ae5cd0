#include "driver/run_end.h"

#include <malloc.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/process.h"
#include "driver/console.h"
#include "io/output_forms.h"

namespace {

// stderr is unbuffered; one fputs per message keeps each message one write.
void write_error_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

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

// A failure whose message names the place, the subject and the problem.
[[noreturn]] void report_failure(std::string_view place, std::string_view subject,
                                 std::string_view problem) {
    std::fflush(stdout);
    std::string line;
    if (!place.empty()) line += std::string(place) + ": ";
    if (!subject.empty()) line += std::string(subject) + ": ";
    line += std::string(problem) + "\n";
    write_error_line(line);
    leave(2);
}

}  // namespace

void stop_run() { leave(0); }

void report_allocation_failure(std::string_view place, uint64_t bytes, int error_number) {
    std::fflush(stdout);
    // Built on the stack: the heap may have nothing left even for the line.
    char line[1024];
    const int length = std::snprintf(
        line, sizeof line, "%.*s: Error allocating %" PRIu64 " bytes: %s\n",
        static_cast<int>(place.size()), place.data(), bytes, std::strerror(error_number));
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        std::fputs(line, stderr);
    } else {
        write_error_line(std::string(place) + ": Error allocating " + std::to_string(bytes) +
                         " bytes: " + std::strerror(error_number) + "\n");
    }
    leave(1);
}

namespace {

// Room enough to throw the failure and build its message, each small block
// then taking a page of its own.
constexpr size_t kFailureRoom = 32 * 1024;

bool small_blocks_mapped = false;

// Near the address-space limit the heap cannot grow, and the allocator's
// fallback maps at least 1 MB at a time, so even the few bytes of a thrown
// exception cannot be had (nor its emergency pool, which the C++ runtime
// failed to set up at start). The first failure lets small blocks be mapped
// page by page and has the request tried again; a later one first makes
// sure the failure can be thrown and reported, else reports it from here.
void on_allocation_failure() {
    if (!small_blocks_mapped) {
        small_blocks_mapped = true;
        mallopt(M_MMAP_THRESHOLD, 0);
        return;
    }
    void* const room = std::malloc(kFailureRoom);
    if (room == nullptr) report_allocation_failure("starprofile", 0, ENOMEM);
    std::free(room);
    throw std::bad_alloc();
}

}  // namespace

void keep_allocation_failures_reportable() { std::set_new_handler(on_allocation_failure); }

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

void end_by_signal(int signal) {
    std::fflush(stdout);
    raise_with_default_action(signal);
    std::_Exit(128 + signal);
}

void end_run_with(const Error& error, std::string_view input_filename) {
    switch (error.kind) {
        case ErrorKind::NoParticles:
            console_write(FreeFormatLine({"No particles read or file not found."}));
            stop_run();
        case ErrorKind::CannotOpen:
            console_write(FreeFormatLine({"Cannot open ", input_filename}));
            stop_run();
        case ErrorKind::BadRecord:
            // The classic count is a 32-bit integer, so the record number is too.
            console_write(
                FreeFormatLine({"Error reading line", static_cast<int32_t>(error.record)}));
            stop_run();
        case ErrorKind::Allocation:
            report_allocation_failure(error.place, error.bytes, error.error_number);
        case ErrorKind::Input:
            report_input_error(error.place, error.detail);
        case ErrorKind::Output:
            report_output_failure(error.place, error.subject, error.detail);
        case ErrorKind::TooManyParticles:
            report_failure(error.place, error.subject, error.detail);
        case ErrorKind::NotRegularFile:
        case ErrorKind::CatalogueChanged:
            report_failure("read_catalogue", error.subject, error.detail);
        default:
            report_failure("", "", describe(error));
    }
}
