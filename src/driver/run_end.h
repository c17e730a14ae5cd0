#pragma once

#include <cstdint>
#include <string_view>

/// The ways a run ends before its closing line. Each writes what it must,
/// flushes the console and terminates the process; none returns.

/// Orderly stop after the caller's console message: exit status 0.
[[noreturn]] void stop_run();

/// One line on stderr: "<place>: Error allocating <bytes> bytes: <system text>",
/// then exit status 1. `error_number` is the errno of the failed reservation.
[[noreturn]] void report_allocation_failure(std::string_view place, uint64_t bytes,
                                            int error_number);

/// An answer at a prompt that cannot be read, or end of standard input:
/// "<place>: standard input: <problem>" on stderr, exit status 2.
[[noreturn]] void report_input_error(std::string_view place, std::string_view problem);

/// A write, flush or close of an opened output file (or the console) failed, or
/// the fit script could not be started: "<place>: <subject>: <problem>" on
/// stderr, exit status 2.
[[noreturn]] void report_output_failure(std::string_view place, std::string_view subject,
                                        std::string_view problem);

/// A catalogue with more counted lines than a 32-bit particle count can hold:
/// message on stderr, exit status 2.
[[noreturn]] void report_too_many_particles(std::string_view path);
