/*
 * Turns failures into exceptions that carry both an Error and its text. Each specialised helper
 * fills an Error and hands it to throw_error; the exception's constructor then calls describe
 * once, so fields must be set before the throw. Fields left empty are dropped from the text or
 * replaced by a fallback.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <utility>

StarprofileError::StarprofileError(Error e) : error_(std::move(e)) {
    // what() must not allocate when it is called; the text is made here. If
    // even that fails, the exception still carries its Error.
    try {
        // Reads error_ because e has been moved from; on failure text_ stays empty and what()
        // returns "".
        text_ = describe(error_);
    } catch (...) {
    }
}

void throw_error(Error e) { throw StarprofileError(std::move(e)); }

void throw_allocation_failure(std::string place, uint64_t bytes) {
    Error e;
    e.kind = ErrorKind::Allocation;
    e.place = std::move(place);
    e.bytes = bytes;
    e.error_number = ENOMEM;
    throw_error(std::move(e));
}

void throw_output_failure(std::string place, std::string subject, std::string detail) {
    Error e;
    e.kind = ErrorKind::Output;
    e.place = std::move(place);
    e.subject = std::move(subject);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

// Takes subject before place, the reverse of throw_output_failure; swapped strings would still
// compile.
void throw_catalogue_failure(std::string subject, std::string place, std::string detail) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = std::move(subject);
    e.place = std::move(place);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

void throw_catalogue_system_failure(std::string subject, const std::string& what,
                                    int error_number) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = std::move(subject);
    // place stays empty, so the text reads "subject: what: system message".
    e.detail = what + ": " + std::strerror(error_number);
    e.error_number = error_number;
    throw_error(std::move(e));
}

std::string describe(const Error& e) {
    auto joined = [](std::initializer_list<const std::string*> parts) {
        std::string text;
        for (const std::string* part : parts) {
            if (part->empty()) continue;
            if (!text.empty()) text += ": ";
            text += *part;
        }
        return text;
    };
    switch (e.kind) {
        case ErrorKind::Allocation:
            // An Error built without an errno gets ENOMEM's text, not the one for 0.
            return e.place + ": Error allocating " + std::to_string(e.bytes) +
                   " bytes: " + std::strerror(e.error_number != 0 ? e.error_number : ENOMEM);
        case ErrorKind::NoParticles:
            return e.subject + ": no particles read or file not found";
        case ErrorKind::CannotOpen:
            return e.subject + ": cannot be opened a second time";
        // Record 7 of "a.dat" with place "mass" and no detail gives "a.dat: record 7 (mass):
        // cannot be read".
        case ErrorKind::BadRecord: {
            std::string text = e.subject + ": record " + std::to_string(e.record);
            if (!e.place.empty()) text += " (" + e.place + ")";
            text += ": ";
            text += e.detail.empty() ? std::string("cannot be read") : e.detail;
            return text;
        }
        // A new kind without its own case lands here; three empty fields give an empty text.
        default:
            return joined({&e.subject, &e.place, &e.detail});
    }
}
