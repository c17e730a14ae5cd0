// starprofile-run on every thread count: --threads 1, 2, 3, 8 and 15 give the
// same console, status, results table and profile files, byte for byte, on
// catalogues with a header, comments, blank lines, CR LF, ties, NaN masses,
// gzip and HDF5 copies, classic and optioned; and a bad record anywhere (the
// first line, either side of a chunk boundary, the last line) is reported as
// the same first bad line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/catalogue.h"
#include "io/reader_fixtures.h"
#include "io/text_catalogue.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kThreadCounts = {"1", "2", "3", "8", "15"};

std::vector<std::string> catalogue_lines(const fs::path& dir, const std::string& count,
                                         const std::string& seed, const std::string& masses) {
    ProgramOptions options;
    options.arguments = {count,      seed,   "--stretch", "1,0.8,0.6",
                         "--masses", masses, "-o",        "made.dat"};
    const ProgramResult made = run_program(MAKE_CATALOGUE_BINARY, dir, "", options);
    EXPECT_EQ(made.exit_status, 0) << made.err;
    const std::string text = read_text_file(dir / "made.dat");
    fs::remove(dir / "made.dat");
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A run's console and every file it wrote.
struct RunRecord {
    ProgramResult result;
    std::map<std::string, std::string> files;
};

// Runs into dir/out, which it takes away afterwards.
RunRecord run_with_threads(const fs::path& dir, const std::string& threads,
                           std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--no-fit", "--threads", threads, "-o", "out"});
    RunRecord record;
    record.result = run_starprofile_run(dir, arguments);
    record.files = directory_snapshot(dir / "out");
    fs::remove_all(dir / "out");
    return record;
}

void expect_same_runs(const fs::path& dir, const std::vector<std::string>& arguments,
                      const std::string& what) {
    const RunRecord one = run_with_threads(dir, "1", arguments);
    EXPECT_EQ(one.result.exit_status, 0) << what << ": " << one.result.err;
    EXPECT_GT(one.files.size(), 4u) << what;
    for (const std::string& threads : kThreadCounts) {
        if (threads == "1") continue;
        const RunRecord many = run_with_threads(dir, threads, arguments);
        EXPECT_EQ(many.result.exit_status, one.result.exit_status) << what << ", " << threads;
        EXPECT_EQ(many.result.out, one.result.out) << what << ", " << threads;
        EXPECT_EQ(many.result.err, one.result.err) << what << ", " << threads;
        EXPECT_EQ(many.files, one.files) << what << ", " << threads << " threads";
    }
}

TEST(RunThreads, EveryThreadCountWritesTheSameFiles) {
    TempDir dir;
    // Equal masses, with a header after a comment, comments and blank lines
    // between the records, CR LF line ends on some, and a block of repeated
    // lines whose distances tie.
    std::vector<std::string> equal = catalogue_lines(dir.path, "100000", "5", "equal");
    std::vector<std::string> edited = {"# thread test\r", "  id mass aux x y z a b c"};
    for (size_t i = 0; i < equal.size(); ++i) {
        edited.push_back(equal[i] + (i % 7 == 0 ? "\r" : ""));
        if (i % 5000 == 17) edited.insert(edited.end(), {"  # a remark", "", " \t\r"});
        if (i >= 40000 && i < 42000) edited.push_back(equal[i - 2000]);
    }
    write_text_file(dir.path / "equal.dat", joined(edited));
    fixtures::write_bytes((dir.path / "copy.dat.gz").string(),
                          fixtures::gzip_bytes(joined(edited), 3));

    // Salpeter masses, a few of them NaN in a copy.
    std::vector<std::string> salpeter = catalogue_lines(dir.path, "80000", "6", "salpeter");
    write_text_file(dir.path / "salpeter.dat", joined(salpeter));
    for (size_t i : {size_t{10}, size_t{30000}, size_t{79999}}) {
        std::string& line = salpeter[i];
        const size_t first = line.find_first_not_of(' ');
        const size_t mass = line.find_first_not_of(' ', line.find(' ', first));
        line.replace(mass, line.find(' ', mass) - mass, "NaN");
    }
    write_text_file(dir.path / "nan.dat", joined(salpeter));

    // The Salpeter catalogue as an HDF5 snapshot.
    ParticleSet set;
    read_catalogue((dir.path / "salpeter.dat").string(), set);
    fixtures::Group stars;
    for (size_t i = 0; i < static_cast<size_t>(set.count); ++i) {
        stars.coordinates.insert(stars.coordinates.end(), {set.x[i], set.y[i], set.z[i]});
        stars.masses.push_back(set.mass[i]);
        stars.ids.push_back(static_cast<uint64_t>(set.id[i]));
    }
    fixtures::Snapshot snapshot;
    snapshot.groups = {stars};
    snapshot.total[4] = static_cast<uint64_t>(set.count);
    fixtures::write_snapshot((dir.path / "snap.hdf5").string(), snapshot);

    // The NaN masses are left out (without --drop-nonfinite the catalogue
    // fails where its masses weigh).
    const std::vector<std::string> catalogues = {"--drop-nonfinite", "equal.dat", "copy.dat.gz",
                                                 "salpeter.dat",     "nan.dat",   "snap.hdf5"};
    expect_same_runs(dir.path, catalogues, "classic settings");
    // The header note is there, on every run alike.
    const RunRecord one = run_with_threads(dir.path, "1", {"equal.dat"});
    EXPECT_NE(one.result.err.find("equal.dat: line 2 is not a record and was passed over as a "
                                  "header"),
              std::string::npos)
        << one.result.err;

    std::vector<std::string> optioned = {"-n",      "40",        "--bins",   "log",
                                         "--shape", "iterative", "--weight", "mass"};
    optioned.insert(optioned.end(), catalogues.begin(), catalogues.end());
    expect_same_runs(dir.path, optioned, "log annuli, iterated shape, mass weights");
    // Weights of 1: the NaN masses weigh nothing, and the catalogue has its
    // profiles.
    const std::vector<std::string> equal_number = {"--bins",    "equal-number", "--rmax-quantile",
                                                   "0.9",       "--weight",     "number",
                                                   "equal.dat", "nan.dat"};
    expect_same_runs(dir.path, equal_number, "equal-number annuli, weights of 1");
}

TEST(RunThreads, TheFirstBadRecordIsTheSameForAnyThreadCount) {
    TempDir dir;
    const std::vector<std::string> lines = catalogue_lines(dir.path, "20000", "8", "equal");
    const std::string text = joined(lines);
    // The line holding byte `at` of the text, from 0.
    auto line_of = [&](uint64_t at) {
        size_t line = 0;
        for (size_t offset = 0; offset + lines[line].size() + 1 <= at; ++line) {
            offset += lines[line].size() + 1;
        }
        return line;
    };
    // Bad lines (from 0): the last, and either side of the first and last
    // chunk boundary of each thread count: the last line that starts before
    // it and the first that starts after it. A bad line keeps its length,
    // so that the boundaries stay where they are.
    std::vector<size_t> bad_lines = {lines.size() - 1};
    for (const std::string& threads : kThreadCounts) {
        const std::vector<uint64_t> starts =
            text_chunk_starts(text.size(), std::stoi(threads), kMinTextChunkBytes);
        if (starts.size() < 2) continue;
        for (const uint64_t boundary : {starts[1], starts.back()}) {
            bad_lines.push_back(line_of(boundary - 1));
            bad_lines.push_back(line_of(boundary - 1) + 1);
        }
    }
    std::sort(bad_lines.begin(), bad_lines.end());
    bad_lines.erase(std::unique(bad_lines.begin(), bad_lines.end()), bad_lines.end());
    // The mass, 1.00000000e+00 in every line, becomes a bad real of its length.
    const std::string mass = " 1.00000000e+00 ";
    const std::string bad_mass = " 1.0000000xe+00 ";
    std::vector<std::string> catalogues;
    std::vector<std::string> expected;
    auto bad_file = [&](const std::string& name, std::vector<std::string> content,
                        const std::vector<size_t>& bad, const std::string& prefix) {
        for (const size_t line : bad) {
            const size_t at = content[line].find(mass);
            ASSERT_NE(at, std::string::npos) << content[line];
            content[line].replace(at, mass.size(), bad_mass);
        }
        std::string bytes = joined(content);
        bytes.pop_back();  // the last line without its line end
        write_text_file(dir.path / name, prefix + bytes);
        catalogues.push_back(name);
    };
    for (size_t b = 0; b < bad_lines.size(); ++b) {
        const std::string name = "bad" + std::to_string(b) + ".dat";
        bad_file(name, lines, {bad_lines[b]}, "");
        expected.push_back(name + ": line " + std::to_string(bad_lines[b] + 1) + ": column 2");
    }
    // Several bad lines: the first is reported.
    bad_file("several.dat", lines, bad_lines, "");
    expected.push_back("several.dat: line " + std::to_string(bad_lines[0] + 1) + ": column 2");
    // After a header, the first record line; before it, the first line is
    // the header itself and the rest is read.
    bad_file("after_header.dat", lines, {0}, "id mass\n");
    expected.push_back("after_header.dat: line 2: column 2");
    bad_file("as_header.dat", lines, {0}, "");

    const RunRecord one = run_with_threads(dir.path, "1", catalogues);
    EXPECT_EQ(one.result.exit_status, 1);
    for (const std::string& line : expected) {
        EXPECT_NE(one.result.err.find("starprofile-run: " + line +
                                      " (mass): bad real number \"1.0000000xe+00\" in \""),
                  std::string::npos)
            << line << "\n"
            << one.result.err;
    }
    EXPECT_NE(one.result.err.find("as_header.dat: line 1 is not a record and was passed over as "
                                  "a header"),
              std::string::npos);
    EXPECT_NE(one.result.out.find("as_header.dat: 19999 particles read"), std::string::npos)
        << one.result.out;
    for (const std::string& threads : kThreadCounts) {
        const RunRecord many = run_with_threads(dir.path, threads, catalogues);
        EXPECT_EQ(many.result.exit_status, 1) << threads;
        EXPECT_EQ(many.result.err, one.result.err) << threads << " threads";
        EXPECT_EQ(many.result.out, one.result.out) << threads << " threads";
        EXPECT_EQ(many.files, one.files) << threads;
    }
}

}  // namespace
