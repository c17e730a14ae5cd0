// starprofile-run on Gadget binary snapshots made here byte by byte: formats 1
// and 2, both byte orders, float and double values, 32- and 64-bit ids,
// masses from the MASS block or the header's Massarr, a snapshot split over
// two files; each gives bit for bit the results of the same particles as a
// text catalogue (%.17g). Then every inconsistency of the records is named
// with its file, block and byte.
#include <gtest/gtest.h>

#include <cstring>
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

constexpr const char* kProfiles[] = {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"};
// 0.75 is exact in binary, so it is the same number as a float, as a double and as decimal text.
constexpr double kTableMass = 0.75;

// The stars are kept as parsed values, because each variant rounds and cuts them in its own way;
// the gas is used as it stands.
struct Stars {
    ParticleSet set;
    fixtures::GadgetType gas;  // type 0, read only when asked for
};

Stars make_stars(const fs::path& dir) {
    Stars s;
    ProgramOptions options;
    options.arguments = {"2000", "11", "--stretch", "1,0.7,0.5", "-o", "plain.dat"};
    const ProgramResult made = run_program(MAKE_CATALOGUE_BINARY, dir, "", options);
    // A function that returns a value cannot use ASSERT_EQ, so a failure here is recorded and the
    // test goes on.
    EXPECT_EQ(made.exit_status, 0) << made.err;
    read_catalogue((dir / "plain.dat").string(), s.set);
    // Forty gas particles with positions, masses and ids of their own. If a reader took them for
    // stars or misplaced a block's offset, the particle count or the profiles would change.
    for (int i = 0; i < 40; ++i) {
        s.gas.coordinates.insert(s.gas.coordinates.end(), {50.0 + i, -3.0 * i, 0.125 * i});
        s.gas.masses.push_back(1.0 + i);
        s.gas.ids.push_back(900000 + static_cast<uint64_t>(i));
    }
    return s;
}

// Stars from..to as type 4, their values rounded to floats when `narrow`,
// every mass kTableMass when `table`.
fixtures::GadgetType stars_type(const ParticleSet& set, size_t from, size_t to, bool narrow,
                                bool table) {
    fixtures::GadgetType t;
    // One push_back a value: g++ 12 at -O2 drops the float rounding of all
    // but the last value of an initializer list built from such a lambda.
    auto value = [narrow](double v) {
        // Going through float gives the value that a snapshot with 4-byte numbers can return: 0.1
        // becomes 0.10000000149011612. The text catalogue is written from the same rounded values,
        // or the two could not agree bit for bit.
        return narrow ? static_cast<double>(static_cast<float>(v)) : v;
    };
    for (size_t i = from; i < to; ++i) {
        t.coordinates.push_back(value(set.x[i]));
        t.coordinates.push_back(value(set.y[i]));
        t.coordinates.push_back(value(set.z[i]));
        // With a mass table no masses are stored here; the one mass comes from the header, and
        // text_of writes it on every line.
        if (!table) t.masses.push_back(value(set.mass[i]));
        t.ids.push_back(static_cast<uint64_t>(set.id[i]));
    }
    return t;
}

std::string text_of(const fixtures::GadgetType& t, bool table) {
    std::string text;
    for (size_t i = 0; i < t.rows(); ++i) {
        // Particle i has its coordinates at 3i, 3i + 1 and 3i + 2, so particle 2 uses the places 6
        // to 8.
        text += fixtures::nine_column_line(static_cast<int32_t>(t.ids[i]),
                                           table ? kTableMass : t.masses[i], t.coordinates[3 * i],
                                           t.coordinates[3 * i + 1], t.coordinates[3 * i + 2]);
    }
    return text;
}

// One way of writing the snapshot. The flags stand for the block labels of format 2, the reversed
// byte order, 4-byte values, 64-bit ids, and a mass from the header's table in place of a MASS
// block.
struct Variant {
    const char* name;
    bool format2, swapped, narrow, wide_ids, table;
    int files;
};

// The cells of a row that the text catalogue has too, but its name.
std::map<std::string, std::string> shared_cells(const std::map<std::string, TableField>& row,
                                                const std::map<std::string, TableField>& text) {
    std::map<std::string, std::string> out;
    for (const auto& [name, field] : row) {
        // The snapshot's row also has cells that a text cannot fill, such as those from the
        // header's time, and these are passed over. The reverse is not forgiven: a cell that the
        // text has and the snapshot lacks becomes "<missing>" and fails the comparison.
        if (name == "catalogue" || text.at(name).missing) continue;
        out[name] = field.missing ? "<missing>" : field.text;
    }
    return out;
}

TEST(RunGadget, EveryLayoutGivesTheTextResultsBitForBit) {
    TempDir dir;
    const Stars stars = make_stars(dir.path);
    const auto n = static_cast<size_t>(stars.set.count);
    // Each layout feature appears in at least one variant, and f2swapped joins format 2, the other
    // byte order, floats and wide ids in one file.
    const Variant variants[] = {
        {"f1", false, false, false, false, false, 1},
        {"f1swapped", false, true, true, false, false, 1},
        {"f2", true, false, false, true, false, 1},
        {"f2swapped", true, true, true, true, false, 1},
        {"table", false, false, false, false, true, 1},
        {"split", true, true, false, false, false, 2},
    };
    std::vector<std::string> arguments = {"--classic", "--no-fit", "-q", "-n", "12", "-o", "out"};
    for (const Variant& v : variants) {
        // The text holds all n stars even when the snapshot is split, with the same rounding and
        // the same source of masses as the variant.
        write_text_file(dir.path / (std::string(v.name) + "_text.dat"),
                        text_of(stars_type(stars.set, 0, n, v.narrow, v.table), v.table));
        arguments.push_back(std::string(v.name) + "_text.dat");
        for (int f = 0; f < v.files; ++f) {
            fixtures::GadgetFile file;
            file.format2 = v.format2;
            file.swapped = v.swapped;
            // Positions and masses have separate widths in the fixture; here they change together.
            file.double_positions = file.double_masses = !v.narrow;
            file.wide_ids = v.wide_ids;
            file.files = v.files;
            file.time = 0.5;
            file.redshift = 1.0;
            file.box = 1000.0;
            // A single file takes the range 0 to n. With two files the cut at 700 gives 0 to 700
            // and 700 to n, so the parts differ in size and a reader that assumed equal halves
            // would fail.
            const size_t cut = v.files == 1 ? n : 700;
            file.types[4] =
                stars_type(stars.set, f == 0 ? 0 : cut, f == 0 ? cut : n, v.narrow, v.table);
            // Gas before the stars in every block; with the table, gas has one
            // too and the file no MASS block at all.
            file.types[0] = stars.gas;
            if (v.table) {
                // The table is indexed by particle type: 2.0 for the gas in place 0 and kTableMass
                // for the stars in place 4. The gas masses have to be cleared too, or the file
                // would still need a MASS block.
                file.mass_table = {2.0, 0, 0, 0, kTableMass, 0};
                file.types[0].masses.clear();
            }
            // The gas is written in full into each file, so a split snapshot has 2 * 40 = 80 of
            // it, while its stars are shared out and add up to n.
            file.total[0] = stars.gas.rows() * static_cast<size_t>(v.files);
            file.total[4] = n;
            const std::string name =
                v.files == 1 ? std::string(v.name) : std::string(v.name) + "." + std::to_string(f);
            fixtures::write_bytes((dir.path / name).string(), fixtures::gadget_bytes(file));
        }
        // For the split snapshot the second file is named, so the reader has to find file 0 by
        // itself. The text's name was added just before, which puts the rows in pairs.
        arguments.push_back(v.files == 1 ? std::string(v.name) : std::string(v.name) + ".1");
    }
    const ProgramResult run = run_starprofile_run(dir.path, arguments);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    // Six variants with a text and a snapshot each make twelve rows.
    ASSERT_EQ(table.rows.size(), 2 * std::size(variants));
    for (size_t i = 0; i < std::size(variants); ++i) {
        const std::string name = variants[i].name;
        for (const char* profile : kProfiles) {
            EXPECT_EQ(read_text_file(dir.path / "out" / name / profile),
                      read_text_file(dir.path / "out" / (name + "_text") / profile))
                << name << " " << profile;
        }
        // Variant i has its text in row 2i and its snapshot in row 2i + 1; the last one, "split",
        // is in the rows 10 and 11.
        const auto& text_row = table.rows[2 * i];
        const auto& gadget_row = table.rows[2 * i + 1];
        EXPECT_EQ(gadget_row.at("status").text, "ok") << name;
        EXPECT_EQ(gadget_row.at("particles").text, std::to_string(n)) << name;
        // The text's row is filtered against itself, so both sides leave out the same columns.
        EXPECT_EQ(shared_cells(gadget_row, text_row), shared_cells(text_row, text_row)) << name;
    }
}

TEST(RunGadget, TypesAreChosenAsInHdf5Snapshots) {
    TempDir dir;
    const Stars stars = make_stars(dir.path);
    fixtures::GadgetFile file;
    // The same forty particles serve as both types and type 4 stays empty, so there is no type
    // that the program could choose by default.
    file.types[0] = stars.gas;
    file.types[1] = stars.gas;
    file.total[0] = file.total[1] = stars.gas.rows();
    fixtures::write_bytes((dir.path / "gas").string(), fixtures::gadget_bytes(file));
    const ProgramResult refused =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "gas"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("gas: HEAD block at byte 0 (Nall): no stars (type 4) and more than "
                               "one type with particles"),
              std::string::npos)
        << refused.err;
    const ProgramResult chosen = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "--types", "1,0", "-o", "out", "gas"});
    EXPECT_EQ(chosen.exit_status, 0) << chosen.err;
    // Both types are read: 40 + 40 = 80.
    EXPECT_EQ(read_table(dir.path / "out/results.ecsv").rows.at(0).at("particles").text, "80");
}

TEST(RunGadget, EveryInconsistencyNamesTheFileTheBlockAndTheByte) {
    TempDir dir;
    const Stars stars = make_stars(dir.path);
    fixtures::GadgetFile base;
    base.types[4] = stars_type(stars.set, 0, 100, false, false);
    base.total[4] = 100;
    const std::string good = fixtures::gadget_bytes(base);
    // Format 1, doubles: HEAD 0..263, POS 264 (4 + 2400 + 4), VEL 2672, ID 5080, MASS 5488.
    auto with_word = [&](std::string bytes, size_t at, uint32_t v) {
        std::memcpy(bytes.data() + at, &v, sizeof v);
        return bytes;
    };
    fixtures::GadgetFile two = base;
    // The header promises two files while the bytes are those of one. Under a name without a
    // number that contradicts itself; as missing.0 it sends the reader to look for missing.1,
    // which is never written.
    two.files = 2;
    fixtures::GadgetFile no_mass = base;
    no_mass.format2 = true;
    std::string format2 = fixtures::gadget_bytes(no_mass);
    // Drops the MASS label record and block (the last 16 + 808 bytes).
    format2.resize(format2.size() - (16 + 808));
    // The whole file is 5488 + 808 = 6296 bytes, so three fewer end at 6293. The closing length of
    // POS lies at 264 + 4 + 2400 = 2668. Byte 4 + 16 is the header's count for type 4: with 99
    // stars the positions need 99 * 12 = 1188 or 99 * 24 = 2376 bytes, and the 2400 present fit
    // neither.
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 3),
         "truncated: MASS block at byte 5488: the record's length gives 800 bytes, but the file "
         "ends at byte 6293"},
        {"markers", with_word(good, 264 + 4 + 2400, 2404),
         "markers: POS block at byte 264: the record's lengths differ: 2400 before, 2404 after (at "
         "byte 2668)"},
        {"counts", with_word(good, 0 + 4 + 16, 99),
         "counts: POS block at byte 264: holds 2400 bytes; the header's Npart (99 particles) need "
         "1188 (4-byte values) or 2376 (8-byte values)"},
        {"notsplit", fixtures::gadget_bytes(two),
         "notsplit: HEAD block at byte 0: NumFiles: the snapshot is split over 2 files, but the "
         "name has no file number (name.<n>)"},
        {"missing.0", fixtures::gadget_bytes(two),
         "missing.1: does not exist, but missing.0 gives NumFiles 2 (files 0 to 1)"},
        {"nomass", format2,
         "nomass: \"MASS\" block: is missing (the blocks found: HEAD, POS , VEL , ID  )"},
        {"short", good.substr(0, 10),
         "short: HEAD block at byte 0: the record's length gives 256 bytes, but the file ends at "
         "byte 10"},
    };
    for (const auto& c : cases) {
        // The case's name is also the file's name, and the messages begin with it, so a change of
        // name has to be made in both places.
        fixtures::write_bytes((dir.path / c.name).string(), c.bytes);
        const ProgramResult run =
            run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", c.name});
        EXPECT_EQ(run.exit_status, 1) << c.name;
        // The message is looked for anywhere in the error text, so what the program writes before
        // and after it is left open.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
