// The readers of the new front ends on one seeded catalogue of N particles
// held six ways: an HDF5 snapshot (64-bit floats), a Gadget binary snapshot
// (format 1, 64-bit floats and ids) in the machine's byte order and swapped,
// the nine-column text (17 significant digits), and gzip and zstd copies of
// that text. Times (medians
// of RUNS) read_any_catalogue on each, the classic reader on the text, and
// `zcat` / `zstd -dc` of the compressed copies to /dev/null; checks that every
// way gives the same particles bit for bit; and measures the peak memory of
// a one-pass read from a pipe in a child process against the final arrays.
// Prints figures and ratios; no assertions.
//
// usage: formats_bench [N] [RUNS] [DIR]   (default 10000000 particles, 3 runs, /tmp)
#include <hdf5.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/catalogue.h"
#include "io/hdf5_snapshot.h"
#include "io/particle_set.h"
#include "io/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the wall times and takes the middle one, or the upper of the two middle ones for an even
// count: the second of 3, the third of 4. Whatever `work` builds and destroys inside its own body
// is part of the time, including the release of a particle set it discards.
double median_seconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void write_text(const std::string& path, const ParticleSet& s) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) std::exit(1);
    std::vector<char> buffer(size_t{1} << 20);
    // The buffer has to be set before the first write and must outlive the stream, which the
    // fclose at the end of this function ensures.
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    for (int64_t i = 0; i < s.count; ++i) {
        const auto k = static_cast<size_t>(i);
        // The columns are id, mass, a zero, x, y, z and three zeros. Seventeen significant digits
        // are enough for a correctly rounding reader to get back the same double, which the bit
        // comparison in main depends on.
        std::fprintf(out, "%d %.17g 0 %.17g %.17g %.17g 0 0 0\n", static_cast<int>(i + 1),
                     s.mass[k], s.x[k], s.y[k], s.z[k]);
    }
    std::fclose(out);
}

void write_hdf5(const std::string& path, const ParticleSet& s) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t header = H5Gcreate2(file, "Header", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // All particles are of type 4, so the count sits at index 4 and must agree with the group name
    // PartType4 below.
    uint32_t counts[6] = {0, 0, 0, 0, static_cast<uint32_t>(s.count), 0};
    // A zero in the mass table means that the masses are given per particle, here in the Masses
    // dataset.
    double table[6] = {};
    const hsize_t six = 6;
    const hid_t space6 = H5Screate_simple(1, &six, nullptr);
    for (const char* name : {"NumPart_ThisFile", "NumPart_Total"}) {
        const hid_t a = H5Acreate2(header, name, H5T_STD_U32LE, space6, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(a, H5T_NATIVE_UINT32, counts);
        H5Aclose(a);
    }
    const hid_t a =
        H5Acreate2(header, "MassTable", H5T_IEEE_F64LE, space6, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_DOUBLE, table);
    H5Aclose(a);
    H5Sclose(space6);
    H5Gclose(header);
    const hid_t group = H5Gcreate2(file, "PartType4", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const auto n = static_cast<hsize_t>(s.count);
    // Coordinates are one n by 3 dataset, so the three separate arrays are interleaved first:
    // particle i takes elements 3i to 3i + 2.
    std::vector<double> xyz(3 * n);
    std::vector<int64_t> ids(n);
    for (hsize_t i = 0; i < n; ++i) {
        xyz[3 * i] = s.x[i];
        xyz[3 * i + 1] = s.y[i];
        xyz[3 * i + 2] = s.z[i];
        ids[i] = static_cast<int64_t>(i + 1);
    }
    const hsize_t dims[2] = {n, 3};
    // `dims` serves both shapes: rank 2 takes n by 3, while rank 1 looks only at the first entry
    // and gives a plain list of n. The file types are fixed as little-endian and the memory types
    // are native, so the library converts where the two differ.
    auto dataset = [&](const char* name, hid_t type, hid_t memory, int rank, const void* data) {
        const hid_t space = H5Screate_simple(rank, dims, nullptr);
        const hid_t d = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
        H5Dclose(d);
        H5Sclose(space);
    };
    dataset("Coordinates", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 2, xyz.data());
    dataset("Masses", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, s.mass.data());
    dataset("ParticleIDs", H5T_STD_I64LE, H5T_NATIVE_INT64, 1, ids.data());
    H5Gclose(group);
    H5Fclose(file);
}

// Format 1: HEAD, POS, VEL, ID, MASS, each a Fortran record.
void write_gadget(const std::string& path, const ParticleSet& s, bool swapped) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::exit(1);
    // Every number in the file, record lengths included, goes out through `word` or `wide`, so the
    // swapped file is consistently in the other byte order. A direct fwrite elsewhere in this
    // function would break that.
    auto word = [&](uint32_t v) {
        if (swapped) v = __builtin_bswap32(v);
        std::fwrite(&v, 4, 1, out);
    };
    auto wide = [&](uint64_t v) {
        if (swapped) v = __builtin_bswap64(v);
        std::fwrite(&v, 8, 1, out);
    };
    // Copies the bits of the double into an integer so that `wide` can swap them without the value
    // passing through a floating-point conversion.
    auto real = [&](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        wide(bits);
    };
    const auto n = static_cast<uint64_t>(s.count);
    // The header record has to hold exactly 256 bytes between its two length words: 24 + 48 + 16 +
    // 8 + 24 + 8 + 32 + 96 = 256. A field added here must come out of the 24 filler words at the
    // end.
    word(256);
    for (int t = 0; t < 6; ++t) word(t == 4 ? static_cast<uint32_t>(n) : 0);
    for (int t = 0; t < 6; ++t) real(0.0);
    real(1.0);
    real(0.0);
    word(0);
    word(0);
    for (int t = 0; t < 6; ++t) word(t == 4 ? static_cast<uint32_t>(n) : 0);
    word(0);
    word(1);
    for (int k = 0; k < 4; ++k) real(0.0);
    for (int k = 0; k < 24; ++k) word(0);
    word(256);
    // The second pass fills the velocity block with the positions again; `same` does not look at
    // velocities. Each length word must hold 24 n in 32 bits, which limits n to 178,956,970; the
    // default 10,000,000 gives 240,000,000.
    for (int block = 0; block < 2; ++block) {
        word(static_cast<uint32_t>(24 * n));
        for (uint64_t i = 0; i < n; ++i) {
            real(s.x[i]);
            real(s.y[i]);
            real(s.z[i]);
        }
        word(static_cast<uint32_t>(24 * n));
    }
    word(static_cast<uint32_t>(8 * n));
    // Ids are 64-bit and run from 1 to n, as in the text and HDF5 files.
    for (uint64_t i = 0; i < n; ++i) wide(i + 1);
    word(static_cast<uint32_t>(8 * n));
    word(static_cast<uint32_t>(8 * n));
    for (uint64_t i = 0; i < n; ++i) real(s.mass[i]);
    word(static_cast<uint32_t>(8 * n));
    std::fclose(out);
}

// Compares bits, not values: 0.0 and -0.0 count as different, and two NaNs with equal bits as the
// same. The sizes are checked first so that memcmp stays inside both arrays. Ids are not compared.
bool same(const ParticleSet& a, const ParticleSet& b) {
    auto eq = [](const std::vector<double>& u, const std::vector<double>& v) {
        return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * 8) == 0;
    };
    return a.count == b.count && eq(a.mass, b.mass) && eq(a.x, b.x) && eq(a.y, b.y) && eq(a.z, b.z);
}

ParticleSet read_new(const std::string& path, ReadReport* report_out = nullptr) {
    ParticleSet set;
    ReadReport report;
    read_any_catalogue(path, {}, set, report);
    if (report_out != nullptr) *report_out = report;
    return set;
}

// In a fresh process (this program again, so that none of the benchmark's
// own arrays count): reads `path` through a pipe (`cat path |`) and gives its
// peak resident memory and the reader's own account of its peak.
void pipe_peak(const std::string& path, long& max_rss_kib, uint64_t& peak, uint64_t& final_bytes) {
    // The process number is spelled out because /proc/self would name the shell that popen starts,
    // not this program. The parent is still alive while it waits for the output, so the link stays
    // valid.
    const std::string command =
        "cat '" + path + "' | /proc/" + std::to_string(::getpid()) + "/exe --pipe-peak";
    FILE* child = ::popen(command.c_str(), "r");
    unsigned long long values[3] = {};
    // fscanf blocks until the child has finished reading and prints its line; fewer than three
    // numbers means the pipeline failed, and the benchmark ends with status 1.
    if (child == nullptr ||
        std::fscanf(child, "%llu %llu %llu", &values[0], &values[1], &values[2]) != 3) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    ::pclose(child);
    max_rss_kib = static_cast<long>(values[0]);
    peak = values[1];
    final_bytes = values[2];
}

// The child's side of `pipe_peak`: reads the catalogue from standard input and prints one line of
// three numbers.
int pipe_peak_child() {
    ReadReport report;
    ParticleSet set;
    ReaderOptions options;
    options.dash_descriptor = STDIN_FILENO;
    read_any_catalogue("-", options, set, report);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The order must match what `pipe_peak` scans: peak resident memory, reader's peak, final
    // array bytes. Linux gives ru_maxrss in KiB, while the other two are in bytes.
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(usage.ru_maxrss),
                static_cast<unsigned long long>(report.peak_bytes),
                static_cast<unsigned long long>(report.final_bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the other arguments are read: the child must neither take the flag for a
    // particle count nor create a directory and catalogues of its own.
    if (argc > 1 && std::strcmp(argv[1], "--pipe-peak") == 0) return pipe_peak_child();
    const int64_t n = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // The process number keeps simultaneous runs apart and makes the final remove_all delete only
    // this run's own directory, not DIR itself.
    const std::string dir = (std::filesystem::path(argc > 3 ? argv[3] : "/tmp") /
                             ("formats-bench-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);

    ParticleSet source;
    source.count = n;
    std::mt19937_64 random(2024);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.1, 10.0);
    for (int64_t i = 0; i < n; ++i) {
        source.mass.push_back(uniform(random));
        source.x.push_back(normal(random));
        source.y.push_back(normal(random) * 0.8);
        source.z.push_back(normal(random) * 0.6);
    }
    const std::string text = dir + "/cat.dat";
    const std::string hdf5 = dir + "/snap.hdf5";
    write_text(text, source);
    write_hdf5(hdf5, source);
    const std::string gadget = dir + "/snap_gadget";
    const std::string swapped = dir + "/snap_swapped";
    write_gadget(gadget, source, false);
    write_gadget(swapped, source, true);
    // Ends the benchmark when a command fails, so a missing tool cannot pass as a very fast one.
    // Inside a timing, the cost of starting the shell counts too.
    auto shell = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    };
    // With -c the compressed copy goes to standard output and the text stays in place, which the
    // later reads need.
    shell("gzip -1 -c '" + text + "' > '" + text + ".gz'");
    shell("zstd -q -3 -T8 -c '" + text + "' > '" + text + ".zst'");
    auto size_mb = [](const std::string& p) {
        return static_cast<double>(std::filesystem::file_size(p)) / 1e6;
    };
    std::printf("%lld particles; text %.0f MB, HDF5 %.0f MB, gzip -1 %.0f MB, zstd -3 %.0f MB\n",
                static_cast<long long>(n), size_mb(text), size_mb(hdf5), size_mb(text + ".gz"),
                size_mb(text + ".zst"));

    // Every way gives the classic reader's particles.
    const std::string& field = text;
    ParticleSet classic;
    read_catalogue(field, classic);
    // The first test ties the classic reader to the arrays in memory; the others compare with the
    // classic result, so if all hold, every path matches the source. The chain stops at the first
    // difference. When it runs to the end, each file has been read at least once before the
    // timings start.
    const bool all_same = same(classic, source) && same(classic, read_new(hdf5)) &&
                          same(classic, read_new(text)) && same(classic, read_new(text + ".gz")) &&
                          same(classic, read_new(text + ".zst")) &&
                          same(classic, read_new(gadget)) && same(classic, read_new(swapped));
    std::printf("same particles on every path: %s\n", all_same ? "yes" : "NO");

    const double t_hdf5 = median_seconds(runs, [&] { read_new(hdf5); });
    // The same read without the child process that keeps a crash of the
    // library from ending the caller.
    const double t_hdf5_here = median_seconds(runs, [&] {
        ParticleSet s;
        ReadReport report;
        read_hdf5_snapshot_in_process(hdf5, {}, s, report);
    });
    const double t_gadget = median_seconds(runs, [&] { read_new(gadget); });
    const double t_swapped = median_seconds(runs, [&] { read_new(swapped); });
    // Gives the cost of merely moving the bytes of the Gadget file, as a yardstick for the time
    // its reader takes.
    const double t_cat = median_seconds(runs, [&] { shell("cat '" + gadget + "' > /dev/null"); });
    // The run's reader (one thread) and the classic's, in alternating runs so
    // that their ratio holds under a changing load.
    std::vector<double> text_times, classic_times;
    for (int r = 0; r < runs; ++r) {
        // One run per call, so median_seconds just returns that single time; the medians are taken
        // after the loop, once both lists hold one entry per round.
        text_times.push_back(median_seconds(1, [&] { read_new(text); }));
        classic_times.push_back(median_seconds(1, [&] {
            ParticleSet s;
            read_catalogue(field, s);
        }));
    }
    std::sort(text_times.begin(), text_times.end());
    std::sort(classic_times.begin(), classic_times.end());
    const double t_text = text_times[text_times.size() / 2];
    const double t_classic = classic_times[classic_times.size() / 2];
    const double t_gz = median_seconds(runs, [&] { read_new(text + ".gz"); });
    const double t_zcat =
        median_seconds(runs, [&] { shell("zcat '" + text + ".gz' > /dev/null"); });
    const double t_zst = median_seconds(runs, [&] { read_new(text + ".zst"); });
    const double t_zstdc =
        median_seconds(runs, [&] { shell("zstd -q -dc '" + text + ".zst' > /dev/null"); });

    std::printf("median of %d runs, seconds:\n", runs);
    // The child's cost is the difference of two medians, not the median of paired differences.
    // With 0.50 s and 0.40 s it prints 0.100 and a ratio of 1.25.
    std::printf(
        "  HDF5 snapshot             %8.3f   in this process %.3f   the child costs "
        "%.3f (ratio %.2f)\n",
        t_hdf5, t_hdf5_here, t_hdf5 - t_hdf5_here, t_hdf5 / t_hdf5_here);
    std::printf("  Gadget format 1           %8.3f   (Gadget / HDF5 %.2f; cat of the file %.3f)\n",
                t_gadget, t_gadget / t_hdf5, t_cat);
    std::printf("  Gadget, byte-swapped      %8.3f   (swapped / native %.2f)\n", t_swapped,
                t_swapped / t_gadget);
    std::printf("  text, run's reader        %8.3f   (HDF5 faster by %.1fx)\n", t_text,
                t_text / t_hdf5);
    std::printf("  text, classic two passes  %8.3f   (run's reader / classic %.2f, alternating)\n",
                t_classic, t_text / t_classic);
    // The ratio sets the whole read, parsing included, against decompression alone, while the last
    // figure subtracts the plain text read, so it shows what compression adds to the same parsing.
    std::printf(
        "  gzip text                 %8.3f   zcat alone %.3f   ratio %.2f   decoding "
        "adds %.3f to the text read\n",
        t_gz, t_zcat, t_gz / t_zcat, t_gz - t_text);
    std::printf(
        "  zstd text                 %8.3f   zstd -dc alone %.3f   ratio %.2f   decoding "
        "adds %.3f to the text read\n",
        t_zst, t_zstdc, t_zst / t_zstdc, t_zst - t_text);

    long rss_kib = 0;
    uint64_t peak = 0, final_bytes = 0;
    pipe_peak(text, rss_kib, peak, final_bytes);
    // The ratio divides the reader's own peak by the size of the final arrays, so 1.00x would mean
    // no extra memory beyond them. The resident figure covers the whole child process and is
    // turned from KiB into units of 10^6 bytes: 250,000 KiB prints as 256.0 MB.
    std::printf(
        "one pass from a pipe: arrays %.1f MB at the end, reader's peak %.1f MB (%.2fx), "
        "process peak RSS %.1f MB\n",
        static_cast<double>(final_bytes) / 1e6, static_cast<double>(peak) / 1e6,
        static_cast<double>(peak) / static_cast<double>(final_bytes),
        static_cast<double>(rss_kib) * 1024 / 1e6);
    std::filesystem::remove_all(dir);
    // Only the comparison of particles decides the exit status; no timing or memory figure can
    // make the run fail.
    return all_same ? 0 : 1;
}
