// Damaged HDF5 snapshots in one batch: the byte that made the HDF5 library
// crash (the dataspace size of /Header/NumPart_Total's attribute message),
// and a few hundred seeded random damages. Each damaged catalogue ends as its
// own row, failed with a message naming it, or read; the good catalogue
// after them all gets its row, the same as when it is alone; and the table
// stays whole.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

fixtures::Snapshot small_snapshot() {
    fixtures::Snapshot s;
    fixtures::Group g;
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 60; ++i) {
        g.coordinates.insert(g.coordinates.end(), {normal(random), normal(random), normal(random)});
        g.masses.push_back(1.0 + 0.01 * i);
        g.ids.push_back(static_cast<uint64_t>(i) + 1);
    }
    s.groups = {g};
    s.total[4] = 60;
    s.meta = {{"Header", "Time", {0.5}, H5T_IEEE_F64LE, true},
              {"Header", "BoxSize", {100.0}, H5T_IEEE_F64LE, true},
              {"Units", "Unit length in cgs (U_L)", {3.085678e21}}};
    return s;
}

// The byte that gives the dataspace size's high byte in the (version 1)
// attribute message named `name`.
size_t dataspace_size_high_byte(const std::string& bytes, const std::string& name) {
    const size_t at = bytes.find(name + std::string(1, '\0'));
    EXPECT_NE(at, std::string::npos);
    // Version, reserved, name size (2), datatype size (2), dataspace size (2),
    // then the name.
    constexpr size_t kNameOffset = 8;
    EXPECT_EQ(bytes[at - kNameOffset], 1) << "not a version 1 attribute message";
    return at - kNameOffset + 7;
}

}  // namespace

TEST(DamagedSnapshots, EachEndsAsItsOwnRowAndTheGoodOneAfterThemIsRead) {
    TempDir dir;
    const std::string good_path = (dir.path / "good.hdf5").string();
    fixtures::write_snapshot(good_path, small_snapshot());
    const std::string good = read_text_file(good_path);

    const std::vector<std::string> options = {"--classic", "--no-fit", "-q", "-n", "5", "-o"};
    std::string known = good;
    known[dataspace_size_high_byte(good, "NumPart_Total")] = static_cast<char>(227);
    fixtures::write_bytes((dir.path / "known.hdf5").string(), known);
    // The library (1.10) crashes on it when the process has little else on
    // its heap, as in a batch of two.
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"two", "known.hdf5", "good.hdf5"});
    const ProgramResult two = run_starprofile_run(dir.path, arguments);
    EXPECT_EQ(two.exit_status, 1) << two.err;
    const ReadTable two_table = read_table(dir.path / "two" / "results.ecsv");
    ASSERT_EQ(two_table.rows.size(), 2u);
    EXPECT_EQ(two_table.rows[0].at("status").text, "failed");
    EXPECT_EQ(two_table.rows[0].at("message").text.rfind("known.hdf5: /Header/NumPart_Total: ", 0),
              0u)
        << two_table.rows[0].at("message").text;
    EXPECT_EQ(two_table.rows[1].at("status").text, "ok");

    arguments = options;
    arguments.insert(arguments.end(), {"out", "known.hdf5"});
    // One to four bytes each, most in the first 4 kB where the file's
    // structures are.
    constexpr int kDamaged = 300;
    std::mt19937_64 random(2027);
    for (int i = 0; i < kDamaged; ++i) {
        std::string bytes = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            const size_t span =
                random() % 4 != 0 ? std::min<size_t>(4096, bytes.size()) : bytes.size();
            bytes[random() % span] = static_cast<char>(random());
        }
        const std::string name = "damaged_" + std::to_string(i) + ".hdf5";
        fixtures::write_bytes((dir.path / name).string(), bytes);
        arguments.push_back(name);
    }
    arguments.push_back("good.hdf5");

    const ProgramResult batch = run_starprofile_run(dir.path, arguments);
    arguments = options;
    arguments.insert(arguments.end(), {"alone", "good.hdf5"});
    const ProgramResult alone = run_starprofile_run(dir.path, arguments);

    EXPECT_TRUE(batch.exit_status == 0 || batch.exit_status == 1) << batch.exit_status;
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    const ReadTable table = read_table(dir.path / "out" / "results.ecsv");
    const ReadTable alone_table = read_table(dir.path / "alone" / "results.ecsv");
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(kDamaged) + 2);
    EXPECT_EQ(table.rows.front().at("catalogue").text, "known.hdf5");
    EXPECT_EQ(table.rows.front().at("status").text, "failed");
    int failed = 0;
    for (const auto& row : table.rows) {
        const std::string& name = row.at("catalogue").text;
        if (row.at("status").text == "failed") {
            ++failed;
            EXPECT_EQ(row.at("message").text.rfind(name + ": ", 0), 0u) << row.at("message").text;
        } else {
            EXPECT_EQ(row.at("status").text, "ok") << name << ": " << row.at("message").text;
        }
    }
    EXPECT_GT(failed, kDamaged / 4);
    for (const auto& [column, field] : alone_table.rows.front()) {
        EXPECT_EQ(table.rows.back().at(column).text, field.text) << column;
    }
    EXPECT_EQ(read_text_file(dir.path / "out" / "good" / "ab_profile.dat"),
              read_text_file(dir.path / "alone" / "good" / "ab_profile.dat"));
}
