/*
 * Buffers text for a file descriptor and turns failed system calls into exceptions. An open
 * function readies the buffer and descriptor, write_output fills the buffer, and write_all empties
 * it to the descriptor. A non-empty `temporary` marks a replacement still to be renamed, which
 * both closing and abandoning consult. A failed write, fsync or rename abandons the file before
 * throwing.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/error.h"

namespace {

constexpr size_t kOutputBufferBytes = size_t{1} << 16;
// Starts the detail of open failures only; is_creation_failure relies on this prefix, so both must
// use the same text.
constexpr std::string_view kCannotCreate = "cannot be created";

[[noreturn]] void throw_file_failure(const OutputFile& file, std::string detail, int error_number) {
    Error e;
    e.kind = ErrorKind::Output;
    e.place = file.place;
    e.subject = file.name;
    e.detail = std::move(detail);
    e.error_number = error_number;
    throw_error(std::move(e));
}

// The error number is taken as an argument because ftruncate, close and unlink may overwrite
// errno. With kept_size 1000, a write that failed after reaching byte 1300 is cut back to 1000.
// Abandoning leaves name and place alone, so the message can still use them.
[[noreturn]] void throw_write_failure(OutputFile& file, int error_number) {
    if (file.kept_size >= 0 && file.fd >= 0) {
        // Best effort: the failure is reported either way.
        [[maybe_unused]] const int cut = ::ftruncate(file.fd, static_cast<off_t>(file.kept_size));
    }
    abandon_output_file(file);
    throw_file_failure(file, error_number != 0 ? std::strerror(error_number) : "nothing written",
                       error_number);
}

void write_all(OutputFile& file, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file.fd, data, size);
        if (written < 0) {
            // Interrupted by a signal before anything was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            throw_write_failure(file, errno);
        }
        // Without this a write that takes no bytes would loop forever.
        if (written == 0) throw_write_failure(file, 0);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void open_named(OutputFile& file, const std::string& open_name, std::string_view place) {
    file.place.assign(place);
    // The buffer comes first: a reservation that fails leaves no file behind.
    try {
        file.buffer.resize(kOutputBufferBytes);
    } catch (const std::exception&) {
        throw_allocation_failure(std::string(place) + " (output buffer)", kOutputBufferBytes);
    }
    file.fd = ::open(open_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        const int error_number = errno;
        // No temporary was opened, so a later abandon_output_file must not unlink that name.
        file.temporary.clear();
        throw_file_failure(file, std::string(kCannotCreate) + ": " + std::strerror(error_number),
                           error_number);
    }
    file.used = 0;
    // Each open resets this, so a caller that wants the cut must set it after opening.
    file.kept_size = -1;
}

}  // namespace

std::string path_in_directory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // Returning here also keeps back() from being called on an empty string.
    if (path.empty()) return std::string(name);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

void open_output_file(OutputFile& file, std::string_view directory, std::string_view name,
                      std::string_view place) {
    file.name = path_in_directory(directory, name);
    file.temporary.clear();
    open_named(file, file.name, place);
}

bool is_creation_failure(const Error& error) {
    return error.kind == ErrorKind::Output && error.detail.starts_with(kCannotCreate);
}

void open_replacement_file(OutputFile& file, std::string_view directory, std::string_view name,
                           std::string_view place) {
    file.name = path_in_directory(directory, name);
    // For "run.txt" in "out" this gives "out/.run.txt.tmp". Being in the same directory matters
    // because rename cannot move a file across file systems.
    std::string temporary_name = ".";
    temporary_name.append(name).append(".tmp");
    file.temporary = path_in_directory(directory, temporary_name);
    open_named(file, file.temporary, place);
}

void commit_replacement_file(OutputFile& file) {
    write_all(file, file.buffer.data(), file.used);
    file.used = 0;
    // Must come before the rename; otherwise a system crash could leave the final name on a file
    // whose data never reached the disk.
    if (::fsync(file.fd) != 0) throw_write_failure(file, errno);
    if (std::rename(file.temporary.c_str(), file.name.c_str()) != 0)
        throw_write_failure(file, errno);
    // Marks the replacement as done: a later close will not commit again, and a later abandon will
    // not unlink. The descriptor still refers to the renamed file.
    file.temporary.clear();
}

void write_output(OutputFile& file, std::string_view text) {
    // With 65000 bytes buffered, 1000 more exceed 65536, so the 65000 are written first and the
    // buffer then holds 1000. Text larger than the whole buffer goes straight to the file, after
    // the buffered bytes so that the order holds.
    if (file.used + text.size() > file.buffer.size()) {
        write_all(file, file.buffer.data(), file.used);
        file.used = 0;
        if (text.size() > file.buffer.size()) {
            write_all(file, text.data(), text.size());
            return;
        }
    }
    std::memcpy(file.buffer.data() + file.used, text.data(), text.size());
    file.used += text.size();
}

void flush_output_file(OutputFile& file) {
    write_all(file, file.buffer.data(), file.used);
    file.used = 0;
}

void close_output_file(OutputFile& file) {
    if (!file.temporary.empty()) commit_replacement_file(file);
    write_all(file, file.buffer.data(), file.used);
    file.used = 0;
    const int fd = file.fd;
    // Cleared before the close, so that abandoning after a failed close does not close the same
    // number twice.
    file.fd = -1;
    // A close can report a delayed write error (a full disk on some file
    // systems); it is the last chance to see that the file is incomplete.
    if (::close(fd) != 0) {
        const int error_number = errno;
        throw_file_failure(file, std::strerror(error_number), error_number);
    }
}

void abandon_output_file(OutputFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
    file.temporary.clear();
    file.fd = -1;
    file.used = 0;
}
