/*
 * Collects text in a 64 KiB buffer and hands it to a POSIX descriptor in large writes. Opening
 * comes first, since it gives the buffer its size; appending and flushing then share that buffer
 * and its fill count, and closing writes out the remainder. When a write fails, the descriptor is
 * closed before the exception leaves, so the caller has no open file to clean up.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/error.h"

namespace {

constexpr size_t kOutputBufferBytes = size_t{1} << 16;

void write_all(OutputFile& file, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file.fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            // Saved before abandon_output_file, whose close may change errno.
            const int error_number = errno;
            abandon_output_file(file);
            throw_output_failure(file.place, file.name, std::strerror(error_number));
        }
        // Without this test a write that takes nothing would be repeated forever.
        if (written == 0) {
            abandon_output_file(file);
            throw_output_failure(file.place, file.name, "nothing written");
        }
        // A write may be short: 40000 of 65536 bytes taken leaves 25536 for the next round.
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

std::string path_in_directory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty()) return std::string(name);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

bool open_output_file(OutputFile& file, std::string_view directory, std::string_view name,
                      std::string_view place) {
    file.name = path_in_directory(directory, name);
    file.place.assign(place);
    // The buffer comes first: a reservation that fails leaves no file behind.
    try {
        file.buffer.resize(kOutputBufferBytes);
    } catch (const std::exception&) {
        throw_allocation_failure(std::string(place) + " (output buffer)", kOutputBufferBytes);
    }
    file.fd = ::open(file.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return false;
    file.used = 0;
    return true;
}

void write_output(OutputFile& file, std::string_view text) {
    // An exact fit stays buffered: 65530 used plus 6 is 65536, while 7 more flushes first.
    if (file.used + text.size() > file.buffer.size()) {
        write_all(file, file.buffer.data(), file.used);
        file.used = 0;
        // Text larger than the whole buffer goes out directly, after the older text so that the
        // order holds.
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
    write_all(file, file.buffer.data(), file.used);
    file.used = 0;
    const int fd = file.fd;
    // Cleared before the close, so a later abandon_output_file cannot close the same descriptor
    // number again.
    file.fd = -1;
    // A close can report a delayed write error (a full disk on some file
    // systems); it is the last chance to see that the file is incomplete.
    if (::close(fd) != 0) throw_output_failure(file.place, file.name, std::strerror(errno));
}

void abandon_output_file(OutputFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.used = 0;
}
