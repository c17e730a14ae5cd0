// starprofile built the straightforward way: a full quicksort and walk for
// every cut radius, the scan over every annulus, and the catalogue read line
// by line with the C library's strtol and strtod. Same dialogue, same output
// on a well-formed catalogue; the benchmark (scripts/bench) times it against
// the program and compares the files both write.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "driver/run.h"

namespace {

[[noreturn]] void fail(ErrorKind kind, std::string_view input_filename, int64_t record = 0,
                       int error_number = 0) {
    Error e;
    e.kind = kind;
    e.subject = catalogue_path(input_filename);
    e.record = record;
    e.error_number = error_number;
    throw_error(std::move(e));
}

bool holds_a_value(const char* line) {
    for (const char* c = line; *c != '\0' && *c != '\n'; ++c) {
        if (*c != ' ' && *c != '\r') return true;
    }
    return false;
}

// Two passes as the program's reader makes them: the lines that hold
// anything are counted, then read as one record each (id and eight reals).
void read_with_strtod(std::string_view input_filename, ParticleSet& set) {
    const std::string path = catalogue_path(input_filename);
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) fail(ErrorKind::NoParticles, input_filename, 0, errno);
    char* line = nullptr;
    size_t room = 0;
    int64_t count = 0;
    while (::getline(&line, &room, file) >= 0) count += holds_a_value(line);
    if (count == 0) {
        std::fclose(file);
        std::free(line);
        fail(ErrorKind::NoParticles, input_filename);
    }
    reserve_particle_arrays(set, count);
    std::rewind(file);
    std::vector<double>* reals[8] = {&set.mass, &set.aux1, &set.x,    &set.y,
                                     &set.z,    &set.aux2, &set.aux3, &set.aux4};
    int64_t record = 0;
    while (record < count && ::getline(&line, &room, file) >= 0) {
        if (!holds_a_value(line)) continue;
        char* at = line;
        char* end = nullptr;
        errno = 0;
        const long id = std::strtol(at, &end, 10);
        bool good = end != at && errno == 0;
        at = end;
        for (std::vector<double>* column : reals) {
            (*column)[static_cast<size_t>(record)] = std::strtod(at, &end);
            good = good && end != at;
            at = end;
        }
        ++record;
        if (!good) {
            std::fclose(file);
            std::free(line);
            fail(ErrorKind::BadRecord, input_filename, record);
        }
        set.id[static_cast<size_t>(record - 1)] = static_cast<int32_t>(id);
    }
    std::fclose(file);
    std::free(line);
}

}  // namespace

int main() {
    RunPaths paths;
    paths.straightforward = true;
    paths.read = read_with_strtod;
    return run_starprofile(paths);
}
