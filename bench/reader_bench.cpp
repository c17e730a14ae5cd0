// Times the two passes of the catalogue reader and the reservation of the nine
// particle arrays on a given catalogue, against reading the same file through
// once with a line count (what `wc -l` does). Prints medians and ratios, and a
// checksum of the values read so that two builds can be compared; no
// assertions.
//
// usage: reader_bench CATALOGUE [RUNS]   (default 5 runs)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "io/catalogue.h"
#include "io/particle_set.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process so far, in the program and in the kernel.
struct CpuTimes {
    double user = 0.0;
    double system = 0.0;
};

CpuTimes cpu_times() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

struct Phase {
    std::vector<double> wall, user, system;
};

// Runs `work` once and adds its wall, user and system seconds to `phase`.
template <typename Work>
void timed(Phase& phase, Work&& work) {
    const CpuTimes cpu_start = cpu_times();
    const Clock::time_point start = Clock::now();
    work();
    phase.wall.push_back(seconds_since(start));
    const CpuTimes cpu_end = cpu_times();
    phase.user.push_back(cpu_end.user - cpu_start.user);
    phase.system.push_back(cpu_end.system - cpu_start.system);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The work of `wc -l`: read the file in large blocks and count line feeds.
int64_t count_line_feeds(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return -1;
    std::vector<char> block(size_t{1} << 17);
    int64_t lines = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got <= 0) break;
        const char* p = block.data();
        const char* const end = p + got;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) !=
               nullptr) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

uint64_t checksum(const ParticleSet& set) {
    uint64_t sum = 0;
    const std::vector<double>* arrays[] = {&set.mass, &set.aux1, &set.x,    &set.y,
                                           &set.z,    &set.aux2, &set.aux3, &set.aux4};
    for (size_t i = 0; i < static_cast<size_t>(set.count); ++i) {
        sum = sum * 31 + static_cast<uint32_t>(set.id[i]);
        for (const std::vector<double>* array : arrays) {
            sum = (sum ^ std::bit_cast<uint64_t>((*array)[i])) * 0x100000001B3u;
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: reader_bench CATALOGUE [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string field = path;
    if (field.size() < 256) field.resize(256, ' ');

    Phase line_feeds, counting, reserving, reading;
    int32_t count = 0;
    uint64_t sum = 0;
    for (int run = 0; run < runs; ++run) {
        int64_t lines = 0;
        timed(line_feeds, [&] { lines = count_line_feeds(path.c_str()); });
        if (lines < 0) {
            std::fprintf(stderr, "reader_bench: cannot open %s\n", path.c_str());
            return 1;
        }
        timed(counting, [&] { count = count_particle_lines(field); });
        if (count == 0) {
            std::fprintf(stderr, "reader_bench: no particles in %s\n", path.c_str());
            return 1;
        }

        // Each run reserves afresh, as a run of the program does: the cost of
        // making the arrays' pages present is part of what is measured.
        ParticleSet set;
        timed(reserving, [&] { reserve_particle_arrays(set, count); });
        timed(reading, [&] { read_particles(field, set); });
        sum = checksum(set);
    }

    const double wc = median(line_feeds.wall);
    std::printf(
        "catalogue        %s: %d particles, %d runs (medians; user and system "
        "processor seconds)\n",
        path.c_str(), count, runs);
    auto report = [&](const char* name, const Phase& phase) {
        const double wall = median(phase.wall);
        std::printf("%-16s %.3f s  %5.2f x line feed count   user %.3f  system %.3f\n", name, wall,
                    wall / wc, median(phase.user), median(phase.system));
        return wall;
    };
    report("line feed count", line_feeds);
    const double total = report("count pass", counting) + report("reserve arrays", reserving) +
                         report("record pass", reading);
    std::printf("reader total     %.3f s  %5.2f x line feed count\n", total, total / wc);
    std::printf("checksum         %016llx\n", static_cast<unsigned long long>(sum));
    return 0;
}
