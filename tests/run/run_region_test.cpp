// starprofile-run on chosen regions: a periodic box (--box, or a snapshot's
// BoxSize), a given centre (--centre), a sphere (--sphere), a list of ids
// (--ids); each against what the same particles give without the option or
// against the truth computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/catalogue.h"
#include "io/gadget_fixtures.h"
#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// The profile files compared between two runs. They lie in the folder named after the catalogue
// inside a run's output folder, such as boxed/edge for edge.dat.
constexpr const char* kProfiles[] = {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"};
// Edge of the periodic box. The tests also spell it out as "--box 100", and the expected centre
// offset of 49.7 is taken modulo this value, so a change here must be made there too.
constexpr double kBox = 100.0;

// A Plummer sphere of radius 1 cut at 12, about 0.
ParticleSet plummer(const fs::path& dir, const std::string& seed) {
    // The set is made by the catalogue program with 3000 particles and read back from its file, so
    // the tests hold the coordinates as that file gives them. A second call in the same folder
    // writes over plummer.dat.
    ProgramOptions options;
    options.arguments = {"3000", seed,        "--scale",   "1",  "--truncate",
                         "0.99", "--stretch", "1,0.8,0.6", "-o", "plummer.dat"};
    const ProgramResult made = run_program(MAKE_CATALOGUE_BINARY, dir, "", options);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a ParticleSet.
    EXPECT_EQ(made.exit_status, 0) << made.err;
    ParticleSet set;
    read_catalogue((dir / "plummer.dat").string(), set);
    return set;
}

// The set moved by `shift` along every axis, each coordinate then taken into
// [0, kBox) when `into_box`.
std::string moved_text(const ParticleSet& set, double shift, bool into_box) {
    std::string text;
    for (size_t i = 0; i < static_cast<size_t>(set.count); ++i) {
        double c[3] = {set.x[i] + shift, set.y[i] + shift, set.z[i] + shift};
        // One edge is added or taken off at most, which is enough for coordinates less than one
        // box length outside. With a shift of 0.3, x = -1 becomes -0.7 and then 99.3. The lower
        // test comes first because a tiny negative value plus 100 can round to exactly 100, which
        // the second test then takes to 0.
        for (double& v : c) {
            if (into_box && v < 0.0) v += kBox;
            if (into_box && v >= kBox) v -= kBox;
        }
        text += fixtures::nine_column_line(set.id[i], set.mass[i], c[0], c[1], c[2]);
    }
    return text;
}

// Throws when the column is absent or its text does not start with a number, so a changed table
// fails the test instead of comparing a made-up value.
double cell(const std::map<std::string, TableField>& row, const std::string& name) {
    return std::stod(row.at(name).text);
}

// The cells of a row but the catalogue's name.
std::map<std::string, std::string> cells(const std::map<std::string, TableField>& row) {
    // Cells are kept as text, so comparing two of these maps demands the same printed digits and
    // the same set of columns. The name is dropped because compared runs may read differently
    // named files, and a missing cell gets a mark of its own so that it differs from an empty one.
    std::map<std::string, std::string> out;
    for (const auto& [name, field] : row) {
        if (name != "catalogue") out[name] = field.missing ? "<missing>" : field.text;
    }
    return out;
}

// Compares the files' whole text, without a tolerance. The checks are not fatal, so one call
// reports each profile that differs; `what` tells which comparison failed.
void expect_same_profiles(const fs::path& a, const fs::path& b, const std::string& what) {
    for (const char* name : kProfiles) {
        EXPECT_EQ(read_text_file(a / name), read_text_file(b / name)) << what << ": " << name;
    }
}

TEST(RunRegion, ASystemAcrossTheBoxEdgeGetsTheResultsOfTheSameSystemInside) {
    TempDir dir;
    const ParticleSet set = plummer(dir.path, "5");
    // About 50 the system lies well inside the box and nothing is wrapped; about 0.3 its negative
    // side lands near 100, so the second file holds the same system split across the edges.
    write_text_file(dir.path / "inside.dat", moved_text(set, 50.0, true));
    write_text_file(dir.path / "edge.dat", moved_text(set, 0.3, true));
    const ProgramResult boxed = run_starprofile_run(
        dir.path,
        {"--classic", "--no-fit", "-q", "--box", "100", "-o", "boxed", "inside.dat", "edge.dat"});
    ASSERT_EQ(boxed.exit_status, 0) << boxed.err;
    const ReadTable table = read_table(dir.path / "boxed/results.ecsv");
    // Rows follow the order of the files on the command line: inside.dat first, edge.dat second.
    const auto& inside = table.rows.at(0);
    const auto& edge = table.rows.at(1);
    // A tolerance and not equal text, because the two shifts and the wrapping round the
    // coordinates differently in their last bits.
    EXPECT_NEAR(cell(edge, "r50"), cell(inside, "r50"), 1e-9 * cell(inside, "r50"));
    EXPECT_NEAR(cell(edge, "scale_a"), cell(inside, "scale_a"), 1e-9);
    for (const char* axis : {"centre_x", "centre_y", "centre_z"}) {
        const double difference = cell(inside, axis) - cell(edge, axis);
        // The centres differ by 50 - 0.3 = 49.7 up to whole boxes. Should the edge centre be given
        // as 100.3 instead of 0.3, the difference is -50.3, and -50.3 - 49.7 = -100 still leaves a
        // remainder of 0.
        EXPECT_NEAR(std::remainder(difference - 49.7, kBox), 0.0, 1e-9) << axis;
    }
    // Without the box the same file is a shell the size of the box.
    const ProgramResult isolated = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-o", "isolated", "edge.dat"});
    ASSERT_EQ(isolated.exit_status, 0) << isolated.err;
    EXPECT_GT(cell(read_table(dir.path / "isolated/results.ecsv").rows.at(0), "r50"), 10.0);

    // The box of a snapshot's header is used unless --box 0 says otherwise,
    // which is then said.
    fixtures::GadgetFile file;
    ParticleSet edge_set;
    // Read back from edge.dat and not taken from `set`, so that the snapshot carries the shifted
    // and wrapped coordinates the text runs read. The profiles are compared character for
    // character below.
    read_catalogue((dir.path / "edge.dat").string(), edge_set);
    for (size_t i = 0; i < static_cast<size_t>(edge_set.count); ++i) {
        file.types[4].coordinates.insert(file.types[4].coordinates.end(),
                                         {edge_set.x[i], edge_set.y[i], edge_set.z[i]});
        file.types[4].masses.push_back(edge_set.mass[i]);
        file.types[4].ids.push_back(static_cast<uint64_t>(edge_set.id[i]));
    }
    // The header's total has to agree with the number of particles put into the type 4 arrays.
    file.total[4] = static_cast<uint64_t>(edge_set.count);
    file.box = kBox;
    fixtures::write_bytes((dir.path / "edge_snapshot").string(), fixtures::gadget_bytes(file));
    const ProgramResult header =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-o", "header", "edge_snapshot"});
    ASSERT_EQ(header.exit_status, 0) << header.err;
    // The number of wrapped coordinates stands between this prefix and the next text, and is left
    // unchecked because it depends on the sample drawn.
    EXPECT_NE(header.err.find("edge_snapshot: "), std::string::npos) << header.err;
    EXPECT_NE(header.err.find(" coordinates taken across the edges of the periodic box (100)"),
              std::string::npos)
        << header.err;
    // The box taken from the header must give the very files that --box 100 gave for the text
    // catalogue.
    expect_same_profiles(dir.path / "header/edge_snapshot", dir.path / "boxed/edge", "header box");
    const ProgramResult unboxed = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "--box", "0", "-o", "unboxed", "edge_snapshot"});
    ASSERT_EQ(unboxed.exit_status, 0) << unboxed.err;
    EXPECT_NE(unboxed.err.find("% of the snapshot's BoxSize along x; --box 0 analyses them as "
                               "isolated"),
              std::string::npos)
        << unboxed.err;
    expect_same_profiles(dir.path / "unboxed/edge_snapshot", dir.path / "isolated/edge", "--box 0");

    // A header box smaller than the particles' extent is no periodic box.
    file.box = 10.0;
    fixtures::write_bytes((dir.path / "small_box").string(), fixtures::gadget_bytes(file));
    const ProgramResult small =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-o", "small", "small_box"});
    ASSERT_EQ(small.exit_status, 0) << small.err;
    EXPECT_NE(small.err.find("of the snapshot's BoxSize along x, more than a periodic box holds: "
                             "analysed as isolated (--box wraps them anyway)"),
              std::string::npos)
        << small.err;
    expect_same_profiles(dir.path / "small/small_box", dir.path / "isolated/edge", "small box");
}

TEST(RunRegion, ACompactSystemAnywhereGetsBitForBitWhatItGetsWithoutABox) {
    TempDir dir;
    const ParticleSet set = plummer(dir.path, "8");
    // Both files keep their coordinates unwrapped and lie outside [0, 100): one about -230.25, the
    // other about 10000.5. The system is much narrower than each edge of the box, so the box has
    // nothing to join and the results must not change at all.
    write_text_file(dir.path / "negative.dat", moved_text(set, -230.25, false));
    write_text_file(dir.path / "far.dat", moved_text(set, 1e4 + 0.5, false));
    for (const std::vector<std::string>& science :
         {std::vector<std::string>{"--classic"},
          std::vector<std::string>{"--bins", "log", "--shape", "iterative"}}) {
        std::vector<std::string> plain = {"--no-fit", "-q",           "-o",
                                          "plain",    "negative.dat", "far.dat"};
        plain.insert(plain.begin(), science.begin(), science.end());
        std::vector<std::string> boxed = plain;
        // Replaces the output folder "plain", which stands after the science options, --no-fit, -q
        // and -o: with --classic alone that is index 1 + 3 = 4. This has to happen before --box is
        // put in front, which moves each index by two.
        boxed[science.size() + 3] = "boxed";
        boxed.insert(boxed.begin(), {"--box", "100,100,120"});
        ASSERT_EQ(run_starprofile_run(dir.path, plain).exit_status, 0);
        const ProgramResult run = run_starprofile_run(dir.path, boxed);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // Both rounds of the loop write to the same two folders, so the tables are read before the
        // next round replaces them.
        const ReadTable a = read_table(dir.path / "plain/results.ecsv");
        const ReadTable b = read_table(dir.path / "boxed/results.ecsv");
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(cells(a.rows.at(i)), cells(b.rows.at(i))) << i;
        if (science.empty()) {
            expect_same_profiles(dir.path / "plain/negative", dir.path / "boxed/negative", "box");
        }
    }
}

TEST(RunRegion, AGivenCentreASphereAndAListOfIds) {
    TempDir dir;
    const ParticleSet set = plummer(dir.path, "3");
    write_text_file(dir.path / "all.dat", moved_text(set, 0.0, false));
    ASSERT_EQ(
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "-o", "found", "all.dat"})
            .exit_status,
        0);
    // A copy of the row, not a reference: the table is a temporary that is gone after this
    // statement.
    const auto found = read_table(dir.path / "found/results.ecsv").rows.at(0);
    // Joined from the table's own text, so --centre gets the digits the run printed without
    // another rounding through a double here.
    const std::string centre = found.at("centre_x").text + "," + found.at("centre_y").text + "," +
                               found.at("centre_z").text;

    // The centre found, given, and a sphere holding every particle: the same
    // results to the last bit.
    ProgramResult run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "--centre", centre, "-o", "given", "all.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "--sphere", "1e3", "-o", "wide", "all.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (const char* folder : {"given", "wide"}) {
        EXPECT_EQ(cells(read_table(dir.path / folder / "results.ecsv").rows.at(0)), cells(found))
            << folder;
        expect_same_profiles(dir.path / folder / "all", dir.path / "found/all", folder);
    }

    // A sphere of radius 2 about the centre found on every particle: the
    // particles within it, analysed about that same centre.
    const double c[3] = {cell(found, "centre_x"), cell(found, "centre_y"), cell(found, "centre_z")};
    std::string inside_text;
    int64_t inside = 0;
    for (size_t i = 0; i < static_cast<size_t>(set.count); ++i) {
        const double dx = set.x[i] - c[0], dy = set.y[i] - c[1], dz = set.z[i] - c[2];
        // A particle exactly on the radius counts as inside. This selection, made from the printed
        // centre, is the truth that the sphere run is held to.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 2.0) {
            ++inside;
            inside_text +=
                fixtures::nine_column_line(set.id[i], set.mass[i], set.x[i], set.y[i], set.z[i]);
        }
    }
    // These bounds keep the comparison meaningful: the sphere must cut particles away and still
    // leave a large sample.
    ASSERT_GT(inside, 1000);
    ASSERT_LT(inside, set.count);
    write_text_file(dir.path / "core.dat", inside_text);
    run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "--sphere", "2", "-o", "sphere", "all.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(
        run.out.rfind("all.dat: 3000 particles read, " + std::to_string(inside) + " analysed\n", 0),
        0u)
        << run.out;
    // The centre is given because a search on the cut set could settle elsewhere, while the sphere
    // run keeps the centre found on the whole set.
    run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "--centre", centre, "-o", "core", "core.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto sphere = read_table(dir.path / "sphere/results.ecsv").rows.at(0);
    EXPECT_EQ(sphere.at("particles").text, std::to_string(set.count));
    EXPECT_EQ(sphere.at("selected").text, std::to_string(inside));
    EXPECT_EQ(sphere.at("centre_x").text, found.at("centre_x").text);
    auto core = cells(read_table(dir.path / "core/results.ecsv").rows.at(0));
    auto sphere_cells = cells(sphere);
    // This column counts the particles read, 3000 for all.dat but just the core for core.dat, so
    // it must differ. The selected count stays in the comparison.
    sphere_cells.erase("particles");
    core.erase("particles");
    EXPECT_EQ(sphere_cells, core);
    expect_same_profiles(dir.path / "sphere/all", dir.path / "core/core", "sphere");

    // The ids of the core, listed with comments, a blank line and an id that
    // no particle has: the core's results again, and the missing id said.
    std::string ids = "# members of the core\n\n";
    ParticleSet core_set;
    read_catalogue((dir.path / "core.dat").string(), core_set);
    for (const int32_t id : core_set.id) ids += "  " + std::to_string(id) + "  # a member\n";
    // The last id belongs to no particle and its line ends in CR LF, which the reader must accept.
    // The list therefore holds inside + 1 ids, the number the message is checked for.
    ids += "987654321\r\n";
    write_text_file(dir.path / "members.txt", ids);
    run = run_starprofile_run(dir.path, {"--classic", "--no-fit", "--centre", centre, "--ids",
                                         "members.txt", "-o", "ids", "all.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("all.dat: 1 of the " + std::to_string(inside + 1) +
                           " ids of members.txt are not in the catalogue: 987654321"),
              std::string::npos)
        << run.err;
    const auto by_ids = read_table(dir.path / "ids/results.ecsv").rows.at(0);
    EXPECT_EQ(by_ids.at("selected").text, std::to_string(inside));
    expect_same_profiles(dir.path / "ids/all", dir.path / "core/core", "ids");
}

TEST(RunRegion, BadRegionsAreNamed) {
    TempDir dir;
    // Three particles of mass 1 at the origin, at x = 1 and at y = 1 up to the columns' order: id,
    // mass, x, y, z and four zeros.
    write_text_file(dir.path / "a.dat",
                    "1 1 0 0 0 0 0 0 0\n2 1 0 1 0 0 0 0 0\n3 1 0 0 1 0 0 0 0\n");
    write_text_file(dir.path / "bad_ids.txt", "1\n2\n# fine\nthree\n");
    write_text_file(dir.path / "other_ids.txt", "77\n");
    // Status 2 goes with an option's value or id file that is bad in itself, status 1 with a sound
    // option that selects no particle of the catalogue. About (5, 5, 5) the nearest particles are
    // sqrt(16 + 25 + 25), about 8.1, away, far beyond the radius of 1.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--centre", "nan,0,0"}, 2, "--centre: a coordinate is not finite: 'nan,0,0'"},
        {{"--centre", "1,2"}, 2, "--centre: needs 3 values separated by commas: '1,2'"},
        {{"--sphere", "0"}, 2, "--sphere: must be a finite radius above 0: '0'"},
        {{"--box", "-1"}, 2, "--box: an edge must be finite and not negative: '-1'"},
        {{"--box", "1,2"}, 2, "--box: needs 3 values separated by commas (or one for all): '1,2'"},
        {{"--ids", "bad_ids.txt"},
         2,
         "--ids: bad_ids.txt: line 4: \"three\" is not a particle id (one integer a line)"},
        {{"--ids", "none.txt"}, 2, "--ids: none.txt: cannot be opened: No such file"},
        {{"--ids", "other_ids.txt"},
         1,
         "a.dat: ids: no particle has an id that other_ids.txt lists"},
        {{"--centre", "5,5,5", "--sphere", "1"},
         1,
         "a.dat: sphere: no particle lies within 1 of the centre (5, 5, 5)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--no-fit", "-q", "a.dat"});
        const ProgramResult result = run_starprofile_run(dir.path, arguments);
        EXPECT_EQ(result.exit_status, c.status) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace

// A snapshot's ids are read for --ids alone: a run without it gives the same
// files whether ParticleIDs is sound or damaged, and a run with it reads them
// (HDF5 and Gadget alike) or names the damage.
TEST(RunRegion, ASnapshotsIdsAreReadOnlyForIds) {
    TempDir dir;
    const ParticleSet set = plummer(dir.path, "5");
    fixtures::Snapshot s;
    fixtures::Group stars;
    fixtures::GadgetFile gadget;
    for (size_t i = 0; i < static_cast<size_t>(set.count); ++i) {
        stars.coordinates.insert(stars.coordinates.end(), {set.x[i], set.y[i], set.z[i]});
        stars.masses.push_back(set.mass[i]);
        stars.ids.push_back(static_cast<uint64_t>(set.id[i]));
    }
    // The Gadget file gets the full arrays, so both formats hold the same particles and ids.
    gadget.types[4].coordinates = stars.coordinates;
    gadget.types[4].masses = stars.masses;
    gadget.types[4].ids = stars.ids;
    gadget.total[4] = static_cast<uint64_t>(set.count);
    fixtures::write_bytes((dir.path / "snap.gadget").string(), fixtures::gadget_bytes(gadget));
    s.groups = {stars};
    s.total[4] = static_cast<uint64_t>(set.count);
    fixtures::write_snapshot((dir.path / "sound.hdf5").string(), s);
    // Shortens the ids of the snapshot's own copy of the group: 2999 ids for 3000 particles.
    // `stars` keeps the full list, which the choice of ids below relies on.
    s.groups[0].ids.pop_back();
    fixtures::write_snapshot((dir.path / "damaged.hdf5").string(), s);

    for (const char* name : {"sound", "damaged"}) {
        const ProgramResult run = run_starprofile_run(
            dir.path, {"--classic", "--no-fit", "-q", "-o", name, std::string(name) + ".hdf5"});
        ASSERT_EQ(run.exit_status, 0) << name << ": " << run.err;
        // An empty stderr shows that the short id array is not even mentioned when no ids are
        // asked for.
        EXPECT_EQ(run.err, "") << name;
    }
    EXPECT_EQ(cells(read_table(dir.path / "damaged/results.ecsv").rows.at(0)),
              cells(read_table(dir.path / "sound/results.ecsv").rows.at(0)));
    expect_same_profiles(dir.path / "damaged/damaged", dir.path / "sound/sound", "damaged ids");

    std::string listed;
    // The last id is the one cut from the damaged file; the other two are still present there.
    for (const uint64_t id : {stars.ids[3], stars.ids[10], stars.ids.back()}) {
        listed += std::to_string(id) + "\n";
    }
    write_text_file(dir.path / "three.txt", listed);
    for (const char* name : {"sound.hdf5", "snap.gadget"}) {
        // Both formats write to the folder "ids", so each table is checked before the next run
        // replaces it.
        const ProgramResult run = run_starprofile_run(
            dir.path, {"--classic", "--no-fit", "-q", "--ids", "three.txt", "-o", "ids", name});
        ASSERT_EQ(run.exit_status, 0) << name << ": " << run.err;
        EXPECT_EQ(read_table(dir.path / "ids/results.ecsv").rows.at(0).at("selected").text, "3")
            << name;
    }
    const ProgramResult damaged = run_starprofile_run(
        dir.path,
        {"--classic", "--no-fit", "-q", "--ids", "three.txt", "-o", "ids", "damaged.hdf5"});
    // Two of the three listed ids are still in the damaged file, yet the run must fail on the
    // array's length instead of analysing those two.
    EXPECT_EQ(damaged.exit_status, 1);
    const std::string count = std::to_string(set.count);
    EXPECT_NE(damaged.err.find("damaged.hdf5: /PartType4/ParticleIDs: is " +
                               std::to_string(set.count - 1) + "; expected " + count +
                               " (NumPart_ThisFile gives " + count + " particles)"),
              std::string::npos)
        << damaged.err;
}
