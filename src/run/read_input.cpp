#include "run/read_input.h"

#include <unistd.h>

void read_input_catalogue(const std::string& path, const ReaderOptions& options, ParticleSet& set,
                          ReadReport& report) {
    // "-" is this program's standard input; the reader reads whatever
    // descriptor it is handed.
    ReaderOptions with_input = options;
    with_input.dash_descriptor = STDIN_FILENO;
    read_any_catalogue(path, with_input, set, report);
}
