// Batches of starprofile-run: every part of a split snapshot named at once (as
// a shell's glob names them) is one catalogue; --name templates for the
// output folders, and the usage errors when two would still share one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/catalogue.h"
#include "io/gadget_fixtures.h"
#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs the batch program on catalogues written into a temporary directory and checks the table,
// the profile files and the error text it leaves. One generated text catalogue supplies the
// particles; the first test writes them again as two-part Gadget and HDF5 snapshots and expects
// the same results from all three, with the text result as the reference. The second test puts two
// files of the same name in different folders and checks which folder templates separate them.
constexpr const char* kProfiles[] = {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"};

// Reads the generator's output back through read_catalogue, so the caller has the values as the
// reader gives them. A failed generator is recorded but does not stop the helper, because an
// ASSERT cannot be used in a function that returns a value.
ParticleSet made_catalogue(const fs::path& dir, const std::string& name) {
    ProgramOptions options;
    options.arguments = {"1500", "21", "-o", name};
    const ProgramResult made = run_program(MAKE_CATALOGUE_BINARY, dir, "", options);
    EXPECT_EQ(made.exit_status, 0) << made.err;
    ParticleSet set;
    read_catalogue((dir / name).string(), set);
    return set;
}

TEST(RunBatch, ThePartsOfASplitSnapshotNamedTogetherAreOneCatalogue) {
    TempDir dir;
    const ParticleSet set = made_catalogue(dir.path, "plain.dat");
    const auto n = static_cast<size_t>(set.count);
    // Part f holds the particles from cut[f] up to but not including cut[f + 1]: 0 to 599 in the
    // first part and 600 to n - 1 in the second.
    const size_t cut[3] = {0, 600, n};
    for (int f = 0; f < 2; ++f) {
        fixtures::GadgetFile gadget;
        gadget.files = 2;
        // Both parts state the count of the whole snapshot here, while the arrays filled below
        // hold only this part's share.
        gadget.total[4] = n;
        fixtures::Snapshot hdf5;
        hdf5.files = 2;
        hdf5.total[4] = n;
        fixtures::Group stars;
        for (size_t i = cut[f]; i < cut[f + 1]; ++i) {
            // The coordinates are one flat list of x, y, z per particle, so particle 601, the
            // second of part 1, takes entries 3, 4 and 5.
            for (const double v : {set.x[i], set.y[i], set.z[i]}) {
                gadget.types[4].coordinates.push_back(v);
                stars.coordinates.push_back(v);
            }
            gadget.types[4].masses.push_back(set.mass[i]);
            gadget.types[4].ids.push_back(static_cast<uint64_t>(set.id[i]));
            stars.masses.push_back(set.mass[i]);
        }
        hdf5.groups = {stars};
        const std::string number = std::to_string(f);
        fixtures::write_bytes((dir.path / ("snap_005." + number)).string(),
                              fixtures::gadget_bytes(gadget));
        fixtures::write_snapshot((dir.path / ("split_000." + number + ".hdf5")).string(), hdf5);
    }
    // The parts of the two snapshots are interleaved, so grouping them cannot depend on their
    // being neighbours. Five file arguments must give three rows.
    const ProgramResult run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-o", "out", "plain.dat", "snap_005.0",
                   "split_000.0.hdf5", "snap_005.1", "split_000.1.hdf5"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    ASSERT_EQ(table.rows.size(), 3u);
    const char* const folders[] = {"plain", "snap_005", "split_000"};
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(table.rows[r].at("particles").text, std::to_string(n)) << folders[r];
        EXPECT_EQ(table.rows[r].at("r50").text, table.rows[0].at("r50").text) << folders[r];
        for (const char* profile : kProfiles) {
            EXPECT_EQ(read_text_file(dir.path / "out" / folders[r] / profile),
                      read_text_file(dir.path / "out/plain" / profile))
                << folders[r] << " " << profile;
        }
    }
    // The row is named after the first part given, while the folder drops the part number.
    EXPECT_EQ(table.rows[1].at("catalogue").text, "snap_005.0");

    // A part beyond the snapshot's files fails that catalogue and says so;
    // text files numbered alike are no snapshot, and still share a folder.
    fs::copy_file(dir.path / "snap_005.1", dir.path / "snap_005.2");
    // snap_005.2 is a copy of part 1, so its header still says that there are two files. The call
    // itself is accepted and one catalogue fails, hence exit status 1 and not the 2 of a usage
    // error.
    const ProgramResult beyond = run_starprofile_run(
        dir.path,
        {"--classic", "--no-fit", "-q", "-o", "beyond", "snap_005.0", "snap_005.1", "snap_005.2"});
    EXPECT_EQ(beyond.exit_status, 1);
    EXPECT_NE(beyond.err.find("snap_005.0: snap_005.2: is not one of the 2 files of the snapshot "
                              "that snap_005.0 is part of"),
              std::string::npos)
        << beyond.err;
    fs::copy_file(dir.path / "plain.dat", dir.path / "text.1");
    fs::copy_file(dir.path / "plain.dat", dir.path / "text.2");
    const ProgramResult text = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-o", "text", "text.1", "text.2"});
    EXPECT_EQ(text.exit_status, 2);
    EXPECT_NE(text.err.find("'text.1' and 'text.2' would both write into text/text/"),
              std::string::npos)
        << text.err;
}

TEST(RunBatch, NameTemplatesTellTheFoldersApart) {
    TempDir dir;
    fs::create_directories(dir.path / "run_a");
    fs::create_directories(dir.path / "run_b");
    made_catalogue(dir.path, "run_a/snap.dat");
    fs::copy_file(dir.path / "run_a/snap.dat", dir.path / "run_b/snap.dat");
    const std::vector<std::string> both = {"run_a/snap.dat", "run_b/snap.dat"};
    const struct {
        std::string name;
        // One folder for each entry of both, in that order. The index counts from 1, and a slash
        // in the template makes nested folders.
        std::vector<std::string> folders;
    } good[] = {
        {"{parent}_{stem}", {"run_a_snap", "run_b_snap"}},
        {"{index}-{stem}", {"1-snap", "2-snap"}},
        {"{parent}/{stem}", {"run_a/snap", "run_b/snap"}},
    };
    for (const auto& c : good) {
        std::vector<std::string> arguments = {"--classic", "--no-fit", "-q", "--name",
                                              c.name,      "-o",       "out"};
        arguments.insert(arguments.end(), both.begin(), both.end());
        const ProgramResult run = run_starprofile_run(dir.path, arguments);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        for (const std::string& folder : c.folders) {
            EXPECT_TRUE(fs::exists(dir.path / "out" / folder / "ab_profile.dat")) << folder;
        }
        // The cases share one output folder, so it is emptied before the next.
        fs::remove_all(dir.path / "out");
    }
    // The first template is well formed but gives both files the folder snap. The next two fail on
    // the template's own text, and the last only once it is filled in for a file.
    const struct {
        std::string name;
        std::string message;
    } bad[] = {
        {"{stem}",
         "'run_a/snap.dat' and 'run_b/snap.dat' would both write into ./snap/; give them a "
         "--name template that tells them apart, or analyse them in two runs"},
        {"{run}", "--name: {run} in '{run}' is not one of {stem}, {parent}, {index}"},
        {"{stem", "--name: an unclosed { in '{stem'"},
        {"../{stem}",
         "--name: '../{stem}' gives the folder name '../snap' for 'run_a/snap.dat', "
         "with a part '..'"},
    };
    for (const auto& c : bad) {
        std::vector<std::string> arguments = {"--classic", "--no-fit", "-q", "--name", c.name};
        arguments.insert(arguments.end(), both.begin(), both.end());
        const ProgramResult run = run_starprofile_run(dir.path, arguments);
        EXPECT_EQ(run.exit_status, 2) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // No -o is given here, so a table would land in dir.path. Its absence shows that the call
        // was refused before results were written.
        EXPECT_FALSE(fs::exists(dir.path / "results.ecsv"));
    }
}

}  // namespace
