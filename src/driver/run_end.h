#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

/// The ways the classic program's run ends before its closing line. Each
/// writes what it must, flushes the console and terminates the process; none
/// returns. Only the classic front end calls them.

/// Orderly stop after the caller's console message: exit status 0.
[[noreturn]] void stop_run();

/// One line on stderr: "<place>: Error allocating <bytes> bytes: <system text>",
/// then exit status 1. `error_number` is the errno of the failed reservation.
[[noreturn]] void report_allocation_failure(std::string_view place, uint64_t bytes,
                                            int error_number);

/// Installs the program's handler of a failed operator new, so that the
/// failure is always thrown as std::bad_alloc and reported with the message
/// above, also when memory is so short that the exception itself could not
/// be allocated (else the runtime would abort). Once a request has failed,
/// small blocks are mapped page by page for the rest of the process. Called
/// once at the start of the run.
void keep_allocation_failures_reportable();

/// An answer at a prompt that cannot be read, or end of standard input:
/// "<place>: standard input: <problem>" on stderr, exit status 2.
[[noreturn]] void report_input_error(std::string_view place, std::string_view problem);

/// A write, flush or close of an opened output file (or the console) failed, or
/// the fit script could not be started: "<place>: <subject>: <problem>" on
/// stderr, exit status 2.
[[noreturn]] void report_output_failure(std::string_view place, std::string_view subject,
                                        std::string_view problem);

/// Ends the process by `signal` with its default action, as a shell does when
/// its command was interrupted; nothing more is written.
[[noreturn]] void end_by_signal(int signal);

/// The classic ending of a core failure: the console stops of the catalogue
/// reader (status 0), the allocation message (1), or a message on stderr (2).
/// `input_filename` is the 256-character name field, which "Cannot open "
/// prints whole.
[[noreturn]] void end_run_with(const Error& error, std::string_view input_filename);
