#include "run/read_input.h"

void read_input_catalogue(const std::string& path, const ReaderOptions& options, ParticleSet& set,
                          ReadReport& report) {
    read_any_catalogue(path, options, set, report);
}
