#include "io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/run_end.h"

namespace {

constexpr size_t kOutputBufferBytes = size_t{1} << 16;

void write_all(OutputFile& file, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file.fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            report_output_failure(file.place, file.name, std::strerror(errno));
        }
        if (written == 0) report_output_failure(file.place, file.name, "nothing written");
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

bool open_output_file(OutputFile& file, std::string_view name, std::string_view place) {
    file.name.assign(name);
    file.place.assign(place);
    file.fd = ::open(file.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return false;
    file.buffer.resize(kOutputBufferBytes);
    file.used = 0;
    return true;
}

void write_output(OutputFile& file, std::string_view text) {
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

void close_output_file(OutputFile& file) {
    write_all(file, file.buffer.data(), file.used);
    file.used = 0;
    const int fd = file.fd;
    file.fd = -1;
    // A close can report a delayed write error (a full disk on some file
    // systems); it is the last chance to see that the file is incomplete.
    if (::close(fd) != 0) report_output_failure(file.place, file.name, std::strerror(errno));
}
