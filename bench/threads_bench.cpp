// starprofile-run on 1, 2, 4, 8 and 15 threads. Makes a catalogue with the
// project's generator (make_catalogue N SEED -o DIR/cat.dat) and an HDF5
// snapshot of the same particles, then times, as medians of RUNS:
//
//   `wc -l` on the text, the floor of any reader of it;
//   the text read alone (read_any_catalogue in this process);
//   the complete run (starprofile-run --no-fit) on the text, in a child whose
//   peak resident memory wait4 reports, against the arrays alive at the
//   analysis's peak plus 32 MiB;
//   the complete run on the snapshot, against a plain loop that reads the
//   snapshot's datasets into arrays (the floor of any run on it), and the
//   same loop without the ids (the floor of a run without --ids).
//
// Checks that every thread count writes the same files as one thread. Prints
// figures and ratios; no assertions. The machine may be shared: the medians
// are what they are under its load.
//
// usage: threads_bench [N] [RUNS] [DIR]   (default 10000000 particles, 3 runs, /tmp)
#include <hdf5.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "io/particle_set.h"
#include "io/reader.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes a particle of the arrays alive at the analysis's peak: mass, x, y, z
// and the ids (40), the luminosities (8), the principal frame (24) and one
// array of radii (8).
constexpr double kPeakBytesPerParticle = 80.0;
constexpr double kMemorySlackMiB = 32.0;
constexpr double kMiB = 1024.0 * 1024.0;
const int kThreadCounts[] = {1, 2, 4, 8, 15};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ChildRun {
    double seconds = 0.0;
    double peak_mib = 0.0;
    int status = -1;
};

// Runs argv[0] with argv, standard output to /dev/null.
ChildRun run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_mib = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double median_seconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(times);
}

void write_snapshot(const std::string& path, const ParticleSet& s) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t header = H5Gcreate2(file, "Header", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    uint32_t counts[6] = {0, 0, 0, 0, static_cast<uint32_t>(s.count), 0};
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
    std::vector<double> xyz(3 * n);
    for (hsize_t i = 0; i < n; ++i) {
        xyz[3 * i] = s.x[i];
        xyz[3 * i + 1] = s.y[i];
        xyz[3 * i + 2] = s.z[i];
    }
    const hsize_t dims[2] = {n, 3};
    auto dataset = [&](const char* name, hid_t type, hid_t memory, int rank, const void* data) {
        const hid_t space = H5Screate_simple(rank, dims, nullptr);
        const hid_t d = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
        H5Dclose(d);
        H5Sclose(space);
    };
    dataset("Coordinates", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 2, xyz.data());
    dataset("Masses", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, s.mass.data());
    dataset("ParticleIDs", H5T_STD_I64LE, H5T_NATIVE_INT64, 1, s.id64.data());
    H5Gclose(group);
    H5Fclose(file);
}

// The floor of a run on the snapshot: its datasets read whole into arrays of
// their own, nothing checked, nothing converted; the ids only `with_ids`
// (a run reads them for --ids alone).
void read_datasets(const std::string& path, int64_t n, bool with_ids) {
    const auto count = static_cast<size_t>(n);
    std::vector<double> xyz(3 * count), mass(count);
    std::vector<int64_t> ids(with_ids ? count : 0);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    auto read = [&](const char* name, hid_t memory, void* data) {
        const hid_t d = H5Dopen2(file, name, H5P_DEFAULT);
        H5Dread(d, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
        H5Dclose(d);
    };
    read("PartType4/Coordinates", H5T_NATIVE_DOUBLE, xyz.data());
    read("PartType4/Masses", H5T_NATIVE_DOUBLE, mass.data());
    if (with_ids) read("PartType4/ParticleIDs", H5T_NATIVE_INT64, ids.data());
    H5Fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t n = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path dir =
        fs::path(argc > 3 ? argv[3] : "/tmp") / ("threads-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string run_binary = (bin / "starprofile-run").string();
    const std::string text = (dir / "cat.dat").string();
    const std::string snapshot = (dir / "snap.hdf5").string();

    shell("'" + (bin / "make_catalogue").string() + "' " + std::to_string(n) + " 20261222 -o '" +
          text + "'");
    {
        ParticleSet set;
        ReadReport report;
        ReaderOptions options;
        options.threads = 8;
        read_any_catalogue(text, options, set, report);
        write_snapshot(snapshot, set);
    }
    const double text_mb = static_cast<double>(fs::file_size(text)) / 1e6;
    const double arrays_mib = kPeakBytesPerParticle * static_cast<double>(n) / kMiB;
    std::printf(
        "%lld particles; text %.0f MB, HDF5 %.0f MB; %d CPUs here, %d runs each (medians)\n",
        static_cast<long long>(n), text_mb, static_cast<double>(fs::file_size(snapshot)) / 1e6,
        available_cpus(), runs);
    std::printf("arrays alive at the analysis's peak: %.0f MiB (%.0f bytes a particle)\n",
                arrays_mib, kPeakBytesPerParticle);

    const double wc = median_seconds(runs, [&] { shell("wc -l '" + text + "' > /dev/null"); });
    std::printf("wc -l on the text: %.3f s\n\n", wc);

    std::printf(
        "threads | text read | complete run | x wc -l | peak memory | arrays + 32 MiB | "
        "HDF5 run | x HDF5 floor | x floor without ids\n");
    std::printf("---|---|---|---|---|---|---|---|---\n");
    const double floor = median_seconds(runs, [&] { read_datasets(snapshot, n, true); });
    const double floor_without_ids =
        median_seconds(runs, [&] { read_datasets(snapshot, n, false); });
    bool identical = true;
    for (const int threads : kThreadCounts) {
        const double read = median_seconds(runs, [&] {
            ParticleSet set;
            ReadReport report;
            ReaderOptions options;
            options.threads = threads;
            read_any_catalogue(text, options, set, report);
        });
        const std::string out = (dir / ("out" + std::to_string(threads))).string();
        std::vector<double> seconds, peaks, hdf5_seconds;
        for (int r = 0; r < runs; ++r) {
            const ChildRun on_text = run_child({run_binary, "--no-fit", "-q", "--threads",
                                                std::to_string(threads), "-o", out, text});
            const ChildRun on_snapshot = run_child({run_binary, "--no-fit", "-q", "--threads",
                                                    std::to_string(threads), "-o", out, snapshot});
            if (on_text.status != 0 || on_snapshot.status != 0) {
                std::fprintf(stderr, "starprofile-run failed\n");
                return 1;
            }
            seconds.push_back(on_text.seconds);
            peaks.push_back(on_text.peak_mib);
            hdf5_seconds.push_back(on_snapshot.seconds);
        }
        const double run = median(seconds);
        const double peak = median(peaks);
        const double hdf5 = median(hdf5_seconds);
        std::printf("%d | %.3f s | %.3f s | %.1f | %.0f MiB | %.2f | %.3f s | %.2f | %.2f\n",
                    threads, read, run, run / wc, peak, peak / (arrays_mib + kMemorySlackMiB), hdf5,
                    hdf5 / floor, hdf5 / floor_without_ids);
        if (threads > 1) {
            const std::string compare = "diff -r '" + (dir / "out1").string() + "' '" + out + "'";
            identical = identical && std::system((compare + " > /dev/null").c_str()) == 0;
        }
    }
    std::printf("\nreading the snapshot's datasets into arrays (the HDF5 floor): %.3f s\n", floor);
    std::printf("the same without the ids (the floor of a run without --ids): %.3f s\n",
                floor_without_ids);
    std::printf("files of every thread count identical to one thread's: %s\n",
                identical ? "yes" : "NO");
    fs::remove_all(dir);
    return identical ? 0 : 1;
}
