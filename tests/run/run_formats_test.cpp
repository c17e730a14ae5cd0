// starprofile-run on one catalogue held every way a user may hold it: gzip,
// zstd and xz copies, an HDF5 snapshot in one file and split over two, a
// FIFO, standard input from a pipe, a text with a header and other columns.
// Every way gives the profiles and table row of the plain nine-column file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "io/catalogue.h"
#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// The files compared byte for byte between a variant's folder and the plain catalogue's; all runs
// here use --no-fit, so there are no fit files to compare.
constexpr const char* kProfiles[] = {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"};

// The plain catalogue's particles as a snapshot group from `from` to `to`.
fixtures::Group stars(const ParticleSet& set, size_t from, size_t to) {
    // The group's type is left at its default; the callers count these particles under total[4],
    // the type of the stars.
    fixtures::Group g;
    for (size_t i = from; i < to; ++i) {
        // Coordinates are stored flat, three numbers to a particle, and the range is half open:
        // from 0 to 700 takes the particles 0 to 699, and the next file can start at 700.
        g.coordinates.insert(g.coordinates.end(), {set.x[i], set.y[i], set.z[i]});
        g.masses.push_back(set.mass[i]);
        g.ids.push_back(static_cast<uint64_t>(set.id[i]));
    }
    return g;
}

// The row's cells but the catalogue's name.
std::map<std::string, std::string> cells(const std::map<std::string, TableField>& row) {
    std::map<std::string, std::string> out;
    for (const auto& [name, field] : row) {
        // The name is the one cell that must differ between the variants. A missing value gets a
        // text of its own, so that it cannot be equal to a cell that is present but empty.
        if (name != "catalogue") out[name] = field.missing ? "<missing>" : field.text;
    }
    return out;
}

// The same particles in two forms: the file's text for the compressed and reordered copies, and
// the parsed values for the snapshots.
struct Plain {
    std::string text;
    ParticleSet set;
};

Plain plain_catalogue(const fs::path& dir) {
    Plain p;
    ProgramOptions options;
    options.arguments = {"2000", "11", "--stretch", "1,0.7,0.5", "-o", "plain.dat"};
    const ProgramResult made = run_program(MAKE_CATALOGUE_BINARY, dir, "", options);
    // ASSERT_EQ cannot be used here, as it returns without a value and this function returns a
    // Plain. After a failure the test goes on, and the callers see it in what they read.
    EXPECT_EQ(made.exit_status, 0) << made.err;
    p.text = read_text_file(dir / "plain.dat");
    // The set is read back with the program's own reader, so the snapshots hold the very doubles
    // that a run gets from the plain text. Exact comparison depends on this.
    read_catalogue((dir / "plain.dat").string(), p.set);
    return p;
}

void expect_same_results(const fs::path& out, const std::string& folder,
                         const fs::path& reference_out, const std::string& what) {
    for (const char* name : kProfiles) {
        // The reference is always the folder "plain" under reference_out, so a run on plain.dat
        // must have written there before this is called.
        EXPECT_EQ(read_text_file(out / folder / name),
                  read_text_file(reference_out / "plain" / name))
            << what << ": " << name;
    }
}

TEST(RunFormats, EveryWayGivesThePlainFilesResults) {
    TempDir dir;
    const Plain plain = plain_catalogue(dir.path);
    const auto n = static_cast<size_t>(plain.set.count);
    // The split below cuts at particle 700 and the row comparison expects a full catalogue, so a
    // wrong count stops the test here.
    ASSERT_EQ(n, 2000u);
    fixtures::write_bytes((dir.path / "a.dat.gz").string(), fixtures::gzip_bytes(plain.text, 2));
    fixtures::write_bytes((dir.path / "b.dat.zst").string(), fixtures::zstd_bytes(plain.text, 2));
    fixtures::write_bytes((dir.path / "c.dat.xz").string(), fixtures::xz_bytes(plain.text));
    fixtures::Snapshot single;
    single.groups = {stars(plain.set, 0, n)};
    // The header's total counts the whole snapshot, by particle type.
    single.total[4] = n;
    fixtures::write_snapshot((dir.path / "snap.hdf5").string(), single);
    for (int f = 0; f < 2; ++f) {
        fixtures::Snapshot part;
        // File 0 holds the particles 0 to 699 and file 1 those from 700 to 1999, in the plain
        // file's order. Both headers give the total of 2000, not the file's own share.
        part.groups = {stars(plain.set, f == 0 ? 0 : 700, f == 0 ? 700 : n)};
        part.total[4] = n;
        part.files = 2;
        fixtures::write_snapshot((dir.path / ("split." + std::to_string(f) + ".hdf5")).string(),
                                 part);
    }
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, so the writer needs its own
    // thread; in this one it would block before the program was started.
    std::thread writer([&] { fixtures::write_bytes(fifo, fixtures::gzip_bytes(plain.text)); });

    // One file of the split snapshot is named, and it is the second: the program has to find
    // split.0.hdf5 itself and put the parts in order. The FIFO's name has no ending, so its gzip
    // data can be known by its content alone.
    const ProgramResult run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-n", "12", "-o", "out", "plain.dat", "a.dat.gz",
                   "b.dat.zst", "c.dat.xz", "snap.hdf5", "split.1.hdf5", "fifo"});
    // The thread is joined before the first ASSERT that follows. Such a macro returns from the
    // test at once, and destroying a thread that is still joinable ends the whole test program.
    writer.join();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const fs::path out = dir.path / "out";
    // The output folder is the name without its endings: a.dat.gz gives a, and split.1.hdf5 gives
    // split, without the file number.
    for (const char* folder : {"a", "b", "c", "snap", "split", "fifo"}) {
        expect_same_results(out, folder, out, folder);
    }
    const ReadTable table = read_table(out / "results.ecsv");
    // Seven rows for eight catalogue files, as the two parts of the split snapshot make one row.
    ASSERT_EQ(table.rows.size(), 7u);
    // Row 0 is plain.dat, the first argument, and serves as the reference for the other six.
    for (size_t i = 1; i < table.rows.size(); ++i) {
        EXPECT_EQ(table.rows[i].at("status").text, "ok") << i;
        EXPECT_EQ(cells(table.rows[i]), cells(table.rows[0])) << table.rows[i].at("catalogue").text;
    }

    // Standard input from a pipe, plain and compressed.
    for (const std::string& bytes : {plain.text, fixtures::zstd_bytes(plain.text)}) {
        ProgramOptions options;
        // The argument "-" stands for standard input, and its results go to a folder called stdin.
        // No file name is there to show that the second pass is compressed.
        options.arguments = {"--classic", "--no-fit", "-q", "-n", "12", "-o", "piped", "-"};
        const ProgramResult piped = run_program(STARPROFILE_RUN_BINARY, dir.path, bytes, options);
        EXPECT_EQ(piped.exit_status, 0) << piped.err;
        expect_same_results(dir.path / "piped", "stdin", out, "standard input");
        EXPECT_EQ(cells(read_table(dir.path / "piped/results.ecsv").rows.at(0)),
                  cells(table.rows[0]));
    }
}

TEST(RunFormats, HeaderAndColumnMapWithTheNoteOnStandardError) {
    TempDir dir;
    const Plain plain = plain_catalogue(dir.path);
    // The plain lines' values in another order, after a header and a comment.
    std::string text = "# columns reordered\nz id y mass x\n";
    size_t start = 0;
    // The loop steps from one newline to the next, so the plain text has to end with one: lf + 1
    // is where the next line starts.
    while (start < plain.text.size()) {
        const size_t lf = plain.text.find('\n', start);
        std::vector<std::string> v;
        std::string line = plain.text.substr(start, lf - start);
        // Splits the line at blanks and tabs. Two separators in a row give q equal to p, and no
        // value is stored: "7  1.0" yields "7" at p = 0, nothing at p = 2, and "1.0" at p = 3,
        // where no separator follows and the loop ends.
        for (size_t p = 0; p < line.size();) {
            const size_t q = line.find_first_of(" \t", p);
            if (q != p) v.push_back(line.substr(p, q == std::string::npos ? q : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        // The plain columns are id, mass, one that is not used here, x, y, z. The line "7 0.5 0 1
        // 2 3 0 0 0" becomes "3 7", a tab, then "2, 0.5 1". Blank, tab, comma and the CRLF ending
        // are mixed on purpose, so that the reader has to accept them all within one line.
        text += v[5] + " " + v[0] + "\t" + v[4] + ", " + v[1] + " " + v[3] + "\r\n";
        start = lf + 1;
    }
    write_text_file(dir.path / "reordered.txt", text);
    // This run makes the reference folder, so its success is asserted before anything is compared
    // with it.
    ASSERT_EQ(run_starprofile_run(
                  dir.path, {"--classic", "--no-fit", "-q", "-n", "12", "-o", "out", "plain.dat"})
                  .exit_status,
              0);
    // Column numbers count from 1 and follow the order written above: z, id, y, mass, x.
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-n", "12", "--columns",
                                       "mass=4,x=5,y=3,z=1,id=2", "-o", "mapped", "reordered.txt"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err,
              "starprofile-run: reordered.txt: line 2 is not a record and was passed over as a "
              "header: \"z id y mass x\"\n");
    expect_same_results(dir.path / "mapped", "reordered", dir.path / "out", "mapped columns");
    // The note stays in the table as well, where it can be found after the screen's text is gone.
    EXPECT_EQ(read_table(dir.path / "mapped/results.ecsv").rows.at(0).at("message").text,
              "line 2 was passed over as a header: \"z id y mass x\"");

    // -q keeps the note back; a map that the lines cannot satisfy fails the catalogue.
    const ProgramResult quiet =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "--columns",
                                       "mass=4,x=5,y=3,z=1", "-o", "q", "reordered.txt"});
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const ProgramResult beyond =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "--columns",
                                       "mass=4,x=5,y=3,z=6", "-o", "b", "reordered.txt"});
    EXPECT_EQ(beyond.exit_status, 1);
    EXPECT_EQ(beyond.err.rfind("starprofile-run: reordered.txt: line 3: 5 values where the layout "
                               "needs 6 (column 6, z, is beyond the end of the line)",
                               0),
              0u)
        << beyond.err;
}

// A first record whose id is out of the layout's range is a bad record, as
// on any later line: the catalogue fails, with or without -q.
TEST(RunFormats, ABadFirstRecordIsNoHeader) {
    TempDir dir;
    const Plain plain = plain_catalogue(dir.path);
    // The id is 2^63, one more than the largest signed 64-bit integer, 9223372036854775807. The
    // line is otherwise a proper record of nine numbers, so passing it over as a header would lose
    // a particle without notice.
    write_text_file(dir.path / "big_id.txt",
                    "9223372036854775808 1.0 0 1.0 2.0 3.0 0 0 0\n" + plain.text);
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "-o", "out", "big_id.txt"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err.rfind("starprofile-run: big_id.txt: line 1: column 1 (id): integer "
                            "outside the 64-bit range \"9223372036854775808\"",
                            0),
              0u)
        << run.err;
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    // A catalogue that could not be read still gets its row, marked failed.
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].at("status").text, "failed");
}

TEST(RunFormats, BadTypesOrColumnsAreUsageErrors) {
    TempDir dir;
    // Each case pairs the faulty option with a part of the message expected: a type that is no
    // number, a type given twice, a coordinate left out, and one column used for two quantities.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--types", "4,x"}, "--types: \"x\" in \"4,x\" is not a particle type (0 to 63)"},
        {{"--types", "4,4"}, "--types: type 4 is given twice in \"4,4\""},
        {{"--columns", "mass=1,x=2,y=3"},
         "--columns: z is missing in \"mass=1,x=2,y=3\" (mass, x, y and z are needed)"},
        {{"--columns", "mass=1,x=1,y=2,z=3"},
         "--columns: column 1 is given to both mass and x in \"mass=1,x=1,y=2,z=3\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // The file cat.dat does not exist. Exit status 2 and not 1 shows that the options are
        // checked before a catalogue is opened.
        arguments.insert(arguments.end(), {"--no-fit", "cat.dat"});
        const ProgramResult result = run_starprofile_run(dir.path, arguments);
        EXPECT_EQ(result.exit_status, 2) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A usage error must leave nothing behind, not even a table with no rows.
        EXPECT_FALSE(fs::exists(dir.path / "results.ecsv"));
    }
}

// A snapshot without stars and with two other types asks for --types.
TEST(RunFormats, ASnapshotWithoutStarsNeedsItsTypes) {
    TempDir dir;
    fixtures::Snapshot s;
    for (int type : {0, 1}) {
        fixtures::Group g;
        g.type = type;
        for (int i = 0; i < 50; ++i) {
            // The remainders 7 and 3 spread the points in y and z as well as in x, so the
            // particles have an extent along all three axes when they are analysed.
            g.coordinates.insert(g.coordinates.end(), {i * 0.1, (i % 7) * 0.2, (i % 3) * 0.3});
        }
        g.masses.assign(50, 1.0);
        s.groups.push_back(g);
        s.total[static_cast<size_t>(type)] = 50;
    }
    fixtures::write_snapshot((dir.path / "gas.hdf5").string(), s);
    const ProgramResult refused =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "gas.hdf5"});
    EXPECT_EQ(refused.exit_status, 1);
    // The refusal lists the number of particles of each type, so the user can choose without
    // opening the file in another tool.
    EXPECT_NE(refused.err.find("gas.hdf5: /Header/NumPart_Total: no stars (type 4) and more than "
                               "one type with particles; choose the types to read (type 0: 50, "
                               "type 1: 50, type 2: 0"),
              std::string::npos)
        << refused.err;
    // The types may be given in any order; 50 particles of each make the 100 in the row.
    const ProgramResult chosen = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "--types", "1,0", "gas.hdf5"});
    EXPECT_EQ(chosen.exit_status, 0) << chosen.err;
    EXPECT_EQ(read_table(dir.path / "results.ecsv").rows.at(0).at("particles").text, "100");
}

}  // namespace

// The snapshot header's time and redshift go into the row, with the sums of
// the masses and luminosities of the particles analysed; a text catalogue
// has no time. (A Time of 1/(1 + Redshift) is the scale factor: see
// run_units_test.cpp for the header's kinds of time.)
TEST(RunFormats, TheRowHoldsTheSnapshotsTimeAndTheTotals) {
    TempDir dir;
    const Plain plain = plain_catalogue(dir.path);
    const auto n = static_cast<size_t>(plain.set.count);
    fixtures::Snapshot s;
    s.groups = {stars(plain.set, 0, n)};
    s.total[4] = n;
    // 1/(1 + 3) = 0.25, so this Time agrees with the redshift and is taken as a scale factor.
    s.meta = {{"Header", "Time", {0.25}}, {"Header", "Redshift", {3.0}}};
    fixtures::write_snapshot((dir.path / "snap.hdf5").string(), s);

    const ProgramResult run =
        run_starprofile_run(dir.path, {"--no-fit", "-q", "-n", "12", "-k", "2", "-p", "1.5", "-o",
                                       "out", "snap.hdf5", "plain.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ReadTable table = read_table(dir.path / "out" / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 2u);
    double mass = 0.0;
    double light = 0.0;
    for (size_t i = 0; i < n; ++i) {
        mass += plain.set.mass[i];
        // The light of a particle is k times its mass to the power p, with the 2 and 1.5 given to
        // the run: a mass of 4 would give 2 * 8 = 16.
        light += 2.0 * std::pow(plain.set.mass[i], 1.5);
    }
    for (const auto& row : table.rows) {
        // The comparison is exact, without a tolerance. It holds only while the program adds in
        // the particles' order, as the loop above does, and writes enough digits for the text to
        // read back as the same double.
        EXPECT_EQ(std::strtod(row.at("total_mass").text.c_str(), nullptr), mass);
        EXPECT_EQ(std::strtod(row.at("total_light").text.c_str(), nullptr), light);
    }
    // The snapshot was named first, so it is row 0. The value goes to scale_factor and the time
    // cell stays missing, so that the two kinds of time are never mixed in one column.
    EXPECT_EQ(table.rows[0].at("scale_factor").text, "0.25");
    EXPECT_TRUE(table.rows[0].at("time").missing);
    EXPECT_EQ(table.rows[0].at("redshift").text, "3");
    EXPECT_TRUE(table.rows[1].at("time").missing);
    EXPECT_TRUE(table.rows[1].at("scale_factor").missing);
    EXPECT_TRUE(table.rows[1].at("redshift").missing);
}
