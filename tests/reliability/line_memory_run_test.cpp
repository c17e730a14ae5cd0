// starprofile-run on lines far longer than any record: a line's memory is
// bounded whatever the line holds (NULs from a sparse file, blanks decoded
// from a few bytes of zstd), a line of blanks before records costs nothing,
// and a longer record fails naming the file and the line. The peak resident
// set of each run is bounded with a wide margin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Without the sanitizer the lines are a gigabyte; with it (slower, and its
// shadow memory in the resident set) a tenth of that, unbounded by RSS.
constexpr uint64_t kLongLineBytes =
    built_with_address_sanitizer() ? uint64_t{100} << 20 : uint64_t{1} << 30;
constexpr long kMostKilobytes = 200 * 1024;

std::string records_text(int count) {
    std::string text;
    char line[160];
    for (int64_t i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "%lld 1.0 0 %.6f %.6f %.6f 0 0 0\n",
                      static_cast<long long>(i),
                      0.37 * static_cast<double>((i * 7919) % 1000 - 500),
                      0.23 * static_cast<double>((i * 104729) % 1000 - 500),
                      0.11 * static_cast<double>((i * 1299709) % 1000 - 500));
        text += line;
    }
    return text;
}

// A zstd stream of `bytes` blanks: one frame of a mebibyte of blanks, again
// and again (a reader takes frames one after another).
std::string zstd_blanks(uint64_t bytes) {
    const uint64_t frame_bytes = uint64_t{1} << 20;
    const std::string frame = fixtures::zstd_bytes(std::string(frame_bytes, ' '));
    std::string stream;
    for (uint64_t done = 0; done < bytes; done += frame_bytes) stream += frame;
    return stream;
}

ProgramResult run_on(const fs::path& dir, const std::string& name, const char* out = "out") {
    return run_starprofile_run(dir, {"--no-fit", "-q", "-n", "8", "-o", out, name});
}

void expect_bounded(const ProgramResult& run, const char* what) {
    if (!built_with_address_sanitizer()) {
        EXPECT_LT(run.peak_kilobytes, kMostKilobytes) << what;
    }
}

}  // namespace

// A sparse file of one line of NULs: read through in bounded memory, and
// failed as a line no record can be.
TEST(LineMemory, AGigabyteLineOfNulsFailsInBoundedMemory) {
    TempDir dir;
    const fs::path path = dir.path / "sparse.dat";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLongLineBytes)), 0);
        ::close(fd);
    }
    const ProgramResult run = run_on(dir.path, "sparse.dat");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err.rfind("starprofile-run: sparse.dat: line 1: longer than 65536 bytes", 0), 0u)
        << run.err.substr(0, 300);
    expect_bounded(run, "sparse file");
}

// Decoded blanks: alone they are a blank line (no records); before records
// on their line, the records are read as if the blanks were one.
TEST(LineMemory, AGigabyteOfBlanksInAZstdStreamIsOneBlank) {
    TempDir dir;
    const std::string blanks = zstd_blanks(kLongLineBytes);
    fixtures::write_bytes((dir.path / "blanks.zst").string(), blanks);
    const ProgramResult alone = run_on(dir.path, "blanks.zst");
    EXPECT_EQ(alone.exit_status, 1);
    EXPECT_NE(alone.err.find("blanks.zst: holds no particles"), std::string::npos) << alone.err;
    expect_bounded(alone, "blanks alone");

    fixtures::write_bytes((dir.path / "before.zst").string(),
                          blanks + fixtures::zstd_bytes(records_text(3000)));
    const ProgramResult before = run_on(dir.path, "before.zst", "with_blanks");
    EXPECT_EQ(before.exit_status, 0) << before.err;
    expect_bounded(before, "blanks before records");
    // The same results as without the blanks.
    fixtures::write_bytes((dir.path / "before.dat").string(), records_text(3000));
    ASSERT_EQ(run_on(dir.path, "before.dat", "without").exit_status, 0);
    auto row = [&](const char* out) {
        std::map<std::string, TableField> fields =
            read_table(dir.path / out / "results.ecsv").rows.at(0);
        fields.erase("catalogue");
        std::map<std::string, std::string> texts;
        for (const auto& [name, field] : fields) texts[name] = field.text;
        return texts;
    };
    EXPECT_EQ(row("with_blanks"), row("without"));
    EXPECT_EQ(row("without").at("particles"), "3000");
}

// In a regular file read in chunks on threads: a run of blanks before the
// first record, and a record line longer than the limit by its text.
TEST(LineMemory, LongLinesInARegularFileReadInChunks) {
    TempDir dir;
    const std::string records = records_text(3000);
    write_text_file(dir.path / "lead.dat", std::string(8 << 20, ' ') + records);
    const ProgramResult lead = run_starprofile_run(
        dir.path, {"--no-fit", "-q", "--threads", "4", "-n", "8", "-o", "out", "lead.dat"});
    EXPECT_EQ(lead.exit_status, 0) << lead.err;

    const std::string long_record = "7 1.0 0 1 2 " + std::string(100000, '3') + " 0 0 0\n";
    const size_t two_lines = records.find('\n', records.find('\n') + 1) + 1;
    write_text_file(dir.path / "long.dat", records.substr(0, two_lines) + long_record + records);
    const ProgramResult failed = run_starprofile_run(
        dir.path, {"--no-fit", "-q", "--threads", "4", "-n", "8", "-o", "out", "long.dat"});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err.rfind("starprofile-run: long.dat: line 3: longer than 65536 bytes", 0), 0u)
        << failed.err.substr(0, 300);
}
