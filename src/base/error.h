#pragma once

#include <cstdint>
#include <exception>
#include <string>

/// The one failure type of the core. Every stage below the front ends reports
/// a failure by throwing a StarprofileError that carries an Error; nothing
/// below them ends the process, prints, or reads standard input. Each front
/// end catches it and decides how the run ends: the classic program maps each
/// kind to its exact message and exit status, starprofile-run reports it for
/// that catalogue and goes on, the Python module raises a Python exception.

enum class ErrorKind : uint8_t {
    Allocation,        // a reservation failed: place, bytes, error_number
    Input,             // an answer at a prompt cannot be read: place, detail
    Output,            // a write, flush or close failed, or a command could
                       // not be started: place, subject (file or command), detail
    NoParticles,       // nothing to read, or the file cannot be opened: subject
    CannotOpen,        // the second open of the catalogue failed: subject
    BadRecord,         // record `record` (from 1) cannot be read: subject, detail
    TooManyParticles,  // more records than the reader's count can hold: subject
    NotRegularFile,    // a catalogue that must be read twice is no regular file
    CatalogueChanged,  // the catalogue changed while it was read: subject, detail
    Catalogue,         // any other fault of an input: subject (the file), place
                       // (line, dataset, ...), detail
    Usage,             // a bad option or setting given by the caller: detail
};

struct Error {
    ErrorKind kind = ErrorKind::Catalogue;
    std::string place;     // where in the program, or where in the input
    std::string subject;   // the file, stream or command concerned
    std::string detail;    // the problem in words
    uint64_t bytes = 0;    // Allocation: the size asked for
    int64_t record = 0;    // BadRecord: the record number, from 1
    int error_number = 0;  // the errno behind it, 0 when none
};

class StarprofileError : public std::exception {
  public:
    explicit StarprofileError(Error e);
    const Error& error() const noexcept { return error_; }
    /// describe(error()), kept with the exception.
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    Error error_;
    std::string text_;
};

/// Throws StarprofileError(e).
[[noreturn]] void throw_error(Error e);

/// Allocation failure of `bytes` bytes at `place` (errno ENOMEM).
[[noreturn]] void throw_allocation_failure(std::string place, uint64_t bytes);

/// Output failure at `place` on `subject` with `detail`.
[[noreturn]] void throw_output_failure(std::string place, std::string subject, std::string detail);

/// Catalogue failure of `subject` (the file) at `place` with `detail`.
[[noreturn]] void throw_catalogue_failure(std::string subject, std::string place,
                                          std::string detail);

/// Catalogue failure of `subject` from a system call: `detail` is `what`,
/// ": " and the text of `error_number`, which the error carries too.
[[noreturn]] void throw_catalogue_system_failure(std::string subject, const std::string& what,
                                                 int error_number);

/// One English line (no line end) naming what failed, where and why, for
/// front ends that have no message of their own for a kind.
std::string describe(const Error& e);
