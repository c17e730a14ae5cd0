#include "driver/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/run_end.h"

void console_write(std::string_view text) {
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        report_output_failure("console_write", "standard output", std::strerror(errno));
    }
    console_flush();
}

void console_flush() {
    if (std::fflush(stdout) != 0) {
        report_output_failure("console_flush", "standard output", std::strerror(errno));
    }
}

void console_finish() {
    console_flush();
    // Closing stdout itself would leave nothing to report through; a copy of
    // the descriptor gets the same check from the file system.
    const int copy = ::dup(STDOUT_FILENO);
    if (copy >= 0 && ::close(copy) != 0) {
        report_output_failure("console_finish", "standard output", std::strerror(errno));
    }
}
