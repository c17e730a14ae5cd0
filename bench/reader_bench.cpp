// Times the two passes of the catalogue reader and the reservation of the nine
// particle arrays on a given catalogue, against reading the same file through
// once with a line count (what `wc -l` does). Prints medians and ratios, and a
// checksum of the values read so that two builds can be compared; no
// assertions.
//
// usage: reader_bench CATALOGUE [RUNS]   (default 5 runs)
//        reader_bench --spellings N [RUNS [DIR [NAMES]]]
//        reader_bench --write-spellings N DIR
//
// The second form writes the same N seeded records (an id and eight doubles
// of full precision) in each common spelling of a catalogue, one file at a
// time in DIR (default /tmp) beside the %.8e one, and times the record pass
// on each against the line feed count of that file and against the record
// pass on the %.8e file in alternating runs (default 3); then the classic
// program's whole read (read_catalogue_for_analysis: mass, x, y and z kept)
// and starprofile-run's (read_any_catalogue on one thread, the ids checked
// but not kept, as without --ids; in the nine-column layout, and with that
// layout named as a column map) in alternating runs, and their ratios run/classic in elapsed and in
// CPU seconds. NAMES (e.g. f6,e16) reads only those spellings besides %.8e.
// The checksum of the round-trip spellings must equal that of the doubles
// written. The third
// form only writes those files and keeps them (DIR/reader_bench_<name>.dat),
// for a profiler to run the first form on.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/arrays.h"
#include "io/catalogue.h"
#include "io/particle_set.h"
#include "io/reader.h"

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

// ---- Spellings -------------------------------------------------------------

// The eight reals of record i: a Salpeter-like mass, an unused zero,
// positions and velocities of a cluster, each a double of full precision.
struct SeededRecords {
    std::mt19937_64 random;
    explicit SeededRecords(uint64_t seed) : random(seed) {}
    void next(double reals[8]) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::normal_distribution<double> normal(0.0, 1.0);
        reals[0] = 0.1 * std::pow(1000.0, unit(random));
        reals[1] = 0.0;
        for (int k = 2; k < 5; ++k) reals[k] = 0.25 * normal(random);
        for (int k = 5; k < 8; ++k) reals[k] = 2.0 * normal(random);
    }
};

char* put_chars(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* put_scientific(char* p, double v, int digits) {
    return std::to_chars(p, p + 64, v, std::chars_format::scientific, digits).ptr;
}

// Fortran's E25.16: right-aligned 0.dddddddddddddddd with 16 digits, then
// E+dd, or +ddd without the letter for three-digit exponents.
char* put_fortran_e25_16(char* p, double v) {
    char scientific[40];
    char* const end = put_scientific(scientific, v, 15);
    const char* e = std::find(scientific, end, 'e');
    const bool negative = scientific[0] == '-';
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    if (v != 0.0) ++exponent;
    char field[40];
    char* f = field;
    if (negative) *f++ = '-';
    f = put_chars(f, "0.");
    *f++ = scientific[negative];
    f = put_chars(f, std::string_view(scientific + negative + 2, 15));
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 100) *f++ = 'E';
    *f++ = exponent < 0 ? '-' : '+';
    if (magnitude < 10) *f++ = '0';
    f = std::to_chars(f, field + sizeof field, magnitude).ptr;
    const ptrdiff_t width = 25;
    for (ptrdiff_t pad = width - (f - field); pad > 0; --pad) *p++ = ' ';
    return put_chars(p, std::string_view(field, static_cast<size_t>(f - field)));
}

struct Spelling {
    const char* name;
    const char* file;
    bool round_trip;  // the text denotes the double written
    // Writes one record line.
    char* (*line)(char* p, int32_t id, const double reals[8]);
};

template <typename Real>
char* separated_line(char* p, int32_t id, const double reals[8], std::string_view separator,
                     std::string_view line_end, Real real) {
    p = std::to_chars(p, p + 16, id).ptr;
    for (int k = 0; k < 8; ++k) {
        p = put_chars(p, separator);
        p = real(p, reals[k]);
    }
    return put_chars(p, line_end);
}

char* e8(char* p, double v) { return put_scientific(p, v, 8); }

const Spelling kSpellings[] = {
    {"%.8e", "e8", false,
     [](char* p, int32_t id, const double* r) { return separated_line(p, id, r, " ", "\n", e8); }},
    {"% .8e", "blank_e8", false,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n", [](char* q, double v) {
             if (!std::signbit(v)) *q++ = ' ';
             return e8(q, v);
         });
     }},
    {"CR LF", "crlf", false,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\r\n", e8);
     }},
    {"tabs", "tabs", false,
     [](char* p, int32_t id, const double* r) { return separated_line(p, id, r, "\t", "\n", e8); }},
    {"commas", "commas", false,
     [](char* p, int32_t id, const double* r) { return separated_line(p, id, r, ",", "\n", e8); }},
    {"Fortran E25.16", "fortran", false,
     [](char* p, int32_t id, const double* r) {
         char digits[16];
         char* const digits_end = std::to_chars(digits, digits + sizeof digits, id).ptr;
         for (ptrdiff_t pad = 10 - (digits_end - digits); pad > 0; --pad) *p++ = ' ';
         p = put_chars(p, std::string_view(digits, static_cast<size_t>(digits_end - digits)));
         for (int k = 0; k < 8; ++k) p = put_fortran_e25_16(p, r[k]);
         return put_chars(p, "\n");
     }},
    {"%.16e", "e16", false,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n",
                               [](char* q, double v) { return put_scientific(q, v, 16); });
     }},
    {"%.18e", "e18", true,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n",
                               [](char* q, double v) { return put_scientific(q, v, 18); });
     }},
    {"%.17g", "g17", true,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n", [](char* q, double v) {
             return std::to_chars(q, q + 64, v, std::chars_format::general, 17).ptr;
         });
     }},
    {"shortest", "shortest", true,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n",
                               [](char* q, double v) { return std::to_chars(q, q + 64, v).ptr; });
     }},
    {"%.6f", "f6", false,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n", [](char* q, double v) {
             return std::to_chars(q, q + 64, v, std::chars_format::fixed, 6).ptr;
         });
     }},
    {"D exponents", "d8", false,
     [](char* p, int32_t id, const double* r) {
         return separated_line(p, id, r, " ", "\n", [](char* q, double v) {
             char* const after = e8(q, v);
             *std::find(q, after, 'e') = 'D';
             return after;
         });
     }},
};

constexpr uint64_t kSpellingSeed = 20261222;
// The nine-column layout named as a map: starprofile-run's column-map reader
// on the same values.
constexpr const char* kBenchColumnMap = "id=1,mass=2,x=4,y=5,z=6";
constexpr size_t kLongestLine = 512;

// Writes the seeded records in one spelling; false when the file cannot be
// written.
bool write_spelling(const std::string& path, const Spelling& spelling, int32_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<char> block(size_t{1} << 22);
    size_t used = 0;
    bool ok = true;
    SeededRecords records(kSpellingSeed);
    for (int32_t i = 0; i < count && ok; ++i) {
        if (block.size() - used < kLongestLine) {
            ok = std::fwrite(block.data(), 1, used, file) == used;
            used = 0;
        }
        double reals[8];
        records.next(reals);
        used = static_cast<size_t>(spelling.line(block.data() + used, i + 1, reals) - block.data());
    }
    ok = ok && std::fwrite(block.data(), 1, used, file) == used;
    return std::fclose(file) == 0 && ok;
}

uint64_t doubles_checksum(int32_t count) {
    ParticleSet set;
    set.count = count;
    std::vector<double>* arrays[] = {&set.mass, &set.aux1, &set.x,    &set.y,
                                     &set.z,    &set.aux2, &set.aux3, &set.aux4};
    for (std::vector<double>* array : arrays) array->resize(static_cast<size_t>(count));
    set.id.resize(static_cast<size_t>(count));
    SeededRecords records(kSpellingSeed);
    for (int32_t i = 0; i < count; ++i) {
        double reals[8];
        records.next(reals);
        set.id[static_cast<size_t>(i)] = i + 1;
        for (int k = 0; k < 8; ++k) (*arrays[k])[static_cast<size_t>(i)] = reals[k];
    }
    return checksum(set);
}

std::string filename_field(const std::string& path) {
    std::string field = path;
    if (field.size() < 256) field.resize(256, ' ');
    return field;
}

int64_t file_bytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const int64_t bytes = std::ftell(file);
    std::fclose(file);
    return bytes;
}

// Whether the run's reader (one thread) gave the classic's masses and
// positions (and ids, where the classic kept them) bit for bit.
bool same_columns(const ParticleSet& classic, const ParticleSet& run) {
    if (classic.count != run.count) return false;
    // The classic program's reader keeps no ids.
    if (!classic.id.empty()) {
        if (run.id64.size() != classic.id.size()) return false;
        for (size_t i = 0; i < classic.id.size(); ++i) {
            if (run.id64[i] != classic.id[i]) return false;
        }
    }
    return std::memcmp(classic.mass.data(), run.mass.data(), classic.mass.size() * 8) == 0 &&
           std::memcmp(classic.x.data(), run.x.data(), classic.x.size() * 8) == 0 &&
           std::memcmp(classic.y.data(), run.y.data(), classic.y.size() * 8) == 0 &&
           std::memcmp(classic.z.data(), run.z.data(), classic.z.size() * 8) == 0;
}

// The record pass on one catalogue into `set`, reserved afresh, as a run of
// the program does.
void time_record_pass(Phase& phase, const std::string& field, int32_t count, ParticleSet& set) {
    set = ParticleSet{};
    reserve_particle_arrays(set, count);
    timed(phase, [&] { read_particles(field, set); });
}

double cpu_median(const Phase& phase) {
    std::vector<double> cpu(phase.user.size());
    for (size_t i = 0; i < cpu.size(); ++i) cpu[i] = phase.user[i] + phase.system[i];
    return median(cpu);
}

// Whether `names` (a comma-separated list of the files' short names, empty
// for all) takes this spelling; the %.8e file is always read.
bool spelling_chosen(const std::string& names, const Spelling& spelling) {
    if (names.empty()) return true;
    const std::string list = "," + names + ",";
    return list.find("," + std::string(spelling.file) + ",") != std::string::npos;
}

int spellings_main(int32_t count, int runs, const std::string& dir, const std::string& names) {
    std::printf(
        "%d records, %d runs (medians); record pass against the line feed count of the "
        "same file, and against the record pass on the %%.8e file timed in the same runs; "
        "the whole reads (elapsed and CPU seconds, user + system): the classic program's (four "
        "columns kept), "
        "starprofile-run's on one thread, and starprofile-run's with the map %s\n\n",
        count, runs, kBenchColumnMap);
    std::printf("%-16s %8s %7s %9s %7s %7s %9s %9s %7s %7s %9s %7s %7s  %s\n", "spelling",
                "file MB", "wc -l s", "records s", "x wc -l", "x %.8e", "classic s", "run s",
                "run/cl", "cpu r/c", "map s", "map/cl", "cpu m/c", "checksum");
    const uint64_t exact = doubles_checksum(count);
    // The %.8e file stays for the whole run: each spelling's runs alternate
    // with runs on it, so that the ratio to it holds under a changing load.
    const Spelling& reference = kSpellings[0];
    const std::string reference_path = dir + "/reader_bench_" + reference.file + ".dat";
    if (!write_spelling(reference_path, reference, count)) {
        std::fprintf(stderr, "reader_bench: cannot write %s\n", reference_path.c_str());
        return 1;
    }
    const std::string reference_field = filename_field(reference_path);
    // As starprofile-run reads without --ids: the ids checked, not kept.
    ReaderOptions nine;
    nine.keep_ids = false;
    ReaderOptions mapped = nine;
    mapped.columns = parse_columns_option(kBenchColumnMap);
    for (const Spelling& spelling : kSpellings) {
        const bool is_reference = &spelling == &reference;
        if (!is_reference && !spelling_chosen(names, spelling)) continue;
        const std::string path =
            is_reference ? reference_path : dir + "/reader_bench_" + spelling.file + ".dat";
        if (!is_reference && !write_spelling(path, spelling, count)) {
            std::fprintf(stderr, "reader_bench: cannot write %s\n", path.c_str());
            std::remove(reference_path.c_str());
            return 1;
        }
        const std::string field = filename_field(path);
        Phase line_feeds, reading, reference_reading, classic_whole, run_whole, map_whole;
        uint64_t sum = 0;
        bool run_same = true;
        count_line_feeds(path.c_str());  // the file's pages are in memory from here on
        for (int run = 0; run < runs; ++run) {
            timed(line_feeds, [&] { count_line_feeds(path.c_str()); });
            ParticleSet set;
            time_record_pass(reading, field, count, set);
            sum = checksum(set);
            time_record_pass(reference_reading, reference_field, count, set);
            // The readers whole (count, reservation, records), alternating.
            ParticleSet classic;
            timed(classic_whole, [&] { read_catalogue_for_analysis(field, classic); });
            ParticleSet other;
            ReadReport report;
            timed(run_whole, [&] { read_any_catalogue(path, nine, other, report); });
            run_same = run_same && same_columns(classic, other);
            timed(map_whole, [&] { read_any_catalogue(path, mapped, other, report); });
            run_same = run_same && same_columns(classic, other);
        }
        const int64_t bytes = file_bytes(path);
        if (!is_reference) std::remove(path.c_str());
        const double wc = median(line_feeds.wall);
        const double pass = median(reading.wall);
        const double classic_s = median(classic_whole.wall);
        const double run_s = median(run_whole.wall);
        const double map_s = median(map_whole.wall);
        const double classic_cpu = cpu_median(classic_whole);
        std::printf(
            "%-16s %8.1f %7.3f %9.3f %7.1f %7.2f %9.3f %9.3f %7.2f %7.2f %9.3f %7.2f %7.2f  "
            "%016llx%s%s\n",
            spelling.name, static_cast<double>(bytes) / 1e6, wc, pass, pass / wc,
            pass / median(reference_reading.wall), classic_s, run_s, run_s / classic_s,
            cpu_median(run_whole) / classic_cpu, map_s, map_s / classic_s,
            cpu_median(map_whole) / classic_cpu, static_cast<unsigned long long>(sum),
            spelling.round_trip ? (sum == exact ? "  round trip" : "  NOT EXACT") : "",
            run_same ? "" : "  RUN READER DIFFERS");
        std::fflush(stdout);
    }
    std::remove(reference_path.c_str());
    return 0;
}

// Writes every spelling's file into dir and keeps it; 1 when one cannot be
// written.
int write_spellings_main(int32_t count, const std::string& dir) {
    for (const Spelling& spelling : kSpellings) {
        const std::string path = dir + "/reader_bench_" + spelling.file + ".dat";
        if (!write_spelling(path, spelling, count)) {
            std::fprintf(stderr, "reader_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%-16s %s\n", spelling.name, path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--write-spellings") == 0) {
        return write_spellings_main(std::max(1, std::atoi(argv[2])), argv[3]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--spellings") == 0) {
        const int32_t count = std::max(1, std::atoi(argv[2]));
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        return spellings_main(count, runs, argc > 4 ? argv[4] : "/tmp", argc > 5 ? argv[5] : "");
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: reader_bench CATALOGUE [RUNS]\n"
                     "       reader_bench --spellings N [RUNS [DIR [NAMES]]]\n"
                     "       reader_bench --write-spellings N DIR\n");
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
