// Units on the tables' columns, as astropy reads them, and numbers in the
// meta as numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs starprofile-run on catalogues in a temporary folder and checks the units, times and typed
// meta values of the tables it writes. Tables are read back by the tests' own reader, as text, or
// by a Python script with astropy whose printed lines are compared as a whole. Catalogue, run and
// script share the folder, so they must come in that order. Without astropy only the checks that
// need it are skipped.
bool have_astropy() {
    return std::system("/usr/bin/python3 -c 'import astropy.io.ascii' >/dev/null 2>&1") == 0;
}

// The shell splits the command at blanks, so arguments may carry several words while path must
// hold none. A failed ASSERT returns from this helper only; the calling test goes on.
void make_catalogue(const fs::path& path, const std::string& arguments) {
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " -o " + path.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The script runs with dir as its working folder, so it can name tables by relative paths.
// Standard error goes into the same file as the output: a traceback then shows in the failure
// message and in the text, which is returned even when the script fails.
std::string python_output(const fs::path& dir, const std::string& script) {
    write_text_file(dir / "check.py", script);
    const fs::path out = dir / "check.txt";
    const std::string command =
        "cd '" + dir.string() + "' && /usr/bin/python3 check.py > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string text = read_text_file(out);
    EXPECT_EQ(status, 0) << text;
    return text;
}

TEST(RunUnits, AstropyReadsTheUnitsOfEveryTable) {
    if (!have_astropy()) GTEST_SKIP() << "no astropy for /usr/bin/python3";
    TempDir dir;
    make_catalogue(dir.path / "cluster.dat", "3000 4");
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--no-fit", "--bins", "log", "--length-unit", "pc",
                                       "--light-unit", "Lsun", "-q", "cluster.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Lsun comes back as solLum, astropy's own spelling, and the axis ratio prints None as it has
    // no unit. The type names tell numbers from text: a quoted exponent would print str. The last
    // line compares the empty flag with count == 0, so it holds whether or not the first annulus
    // has particles.
    const std::string out = python_output(
        dir.path,
        "from astropy.table import Table\n"
        "import astropy.units as u\n"
        "r = Table.read('results.ecsv', format='ascii.ecsv')\n"
        "p = Table.read('cluster/ab_profile.ecsv', format='ascii.ecsv')\n"
        "print(r['r50'].unit == u.pc, r['centre_x'].unit == u.pc, r['ab_re_elliptical'].unit,\n"
        "      r['ratio_ba'].unit)\n"
        "print(p['r_rep'].unit, p['area'].unit, p['light'].unit, p['density'].unit,\n"
        "      p['density'].unit == u.solLum / u.pc**2)\n"
        "print(type(r.meta['exponent']).__name__, type(r.meta['annuli']).__name__,\n"
        "      type(p.meta['annuli']).__name__, p.meta['catalogue'], p.meta['plane'])\n"
        "print(p['empty'].dtype, bool(p['empty'][0]) == (p['count'][0] == 0))\n");
    EXPECT_EQ(out,
              "True True pc None\n"
              "pc pc2 solLum solLum / pc2 True\n"
              "float int int cluster.dat ab\n"
              "bool True\n");
}

// The header's Time: a physical time in the header's time unit (named per
// row in time_unit: UnitLength_in_cm / UnitVelocity_in_cm_per_s, or SWIFT's
// U_t), or the scale factor in its own column where the comoving flag says
// so or, without the flag, where Time = 1/(1 + Redshift); redshift and the
// scale factor are dimensionless for astropy; --time-unit puts its unit on
// the column and names it on every row that has a time.
TEST(RunUnits, TheHeadersTimeGoesWhereItsKindSaysWithItsUnit) {
    TempDir dir;
    fixtures::Group stars;
    for (int i = 0; i < 60; ++i) {
        const double t = 0.37 * i;
        stars.coordinates.insert(stars.coordinates.end(),
                                 {std::sin(t) * (1 + i % 7), std::cos(1.3 * t) * (1 + i % 5),
                                  std::sin(2.1 * t) * (1 + i % 3)});
        stars.masses.push_back(1.0 + 0.1 * (i % 4));
    }
    struct Case {
        std::string file;
        std::vector<fixtures::MetaAttribute> meta;
        std::string time, scale_factor, redshift, time_unit;  // "" missing
    };
    // gadget2_cosmo: 1 / (1 + 3) = 0.25 equals Time, so it is a scale factor. gadget4_physical:
    // 3.085678e21 cm / 1e5 cm/s = 3.085678e+16 s. swift_myr: 3.15576e13 s is a million years of
    // 365.25 days. no_flag_at_z0: Time 1 also equals 1 / (1 + 0), yet at redshift 0 a time is
    // expected, without a unit as the file gives none.
    const std::vector<Case> cases = {
        {"gadget2_cosmo.hdf5",
         {{"Header", "Time", {0.25}}, {"Header", "Redshift", {3.0}}},
         "",
         "0.25",
         "3",
         ""},
        {"gadget4_physical.hdf5",
         {{"Header", "Time", {1.5}},
          {"Header", "Redshift", {0.0}},
          {"Parameters", "UnitLength_in_cm", {3.085678e21}},
          {"Parameters", "UnitVelocity_in_cm_per_s", {1e5}},
          {"Parameters", "ComovingIntegrationOn", {0}, H5T_STD_I32LE, true}},
         "1.5",
         "",
         "0",
         "3.085678e+16 s"},
        {"gadget4_comoving.hdf5",
         {{"Header", "Time", {0.5}},
          {"Parameters", "ComovingIntegrationOn", {1}, H5T_STD_I32LE, true}},
         "",
         "0.5",
         "",
         ""},
        {"swift_myr.hdf5",
         {{"Header", "Time", {12.0}},
          {"Units", "Unit length in cgs (U_L)", {3.085678e18}},
          {"Units", "Unit time in cgs (U_t)", {3.15576e13}},
          {"Cosmology", "Cosmological run", {0}, H5T_STD_I32LE}},
         "12",
         "",
         "",
         "Myr"},
        {"no_flag_at_z0.hdf5",
         {{"Header", "Time", {1.0}}, {"Header", "Redshift", {0.0}}},
         "1",
         "",
         "0",
         ""},
    };
    // The output folder must stay at index 5, where the second run replaces it; the catalogues are
    // appended behind it in the order of cases, which the table's rows follow.
    std::vector<std::string> arguments = {"--no-fit", "-q", "-n", "4", "-o", "out"};
    for (const Case& c : cases) {
        fixtures::Snapshot s;
        s.groups = {stars};
        s.total[4] = stars.rows();
        s.meta = c.meta;
        fixtures::write_snapshot((dir.path / c.file).string(), s);
        arguments.push_back(c.file);
    }
    make_catalogue(dir.path / "text.dat", "200 3");
    arguments.push_back("text.dat");
    const ProgramResult run = run_starprofile_run(dir.path, arguments);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ReadTable table = read_table(dir.path / "out" / "results.ecsv");
    ASSERT_EQ(table.rows.size(), cases.size() + 1);
    for (size_t i = 0; i <= cases.size(); ++i) {
        // The extra row is text.dat's: it brings no header attributes, so all four cells are
        // expected empty.
        const Case c = i < cases.size() ? cases[i] : Case{"text.dat", {}, "", "", "", ""};
        const auto& row = table.rows[i];
        EXPECT_EQ(row.at("time").text, c.time) << c.file;
        EXPECT_EQ(row.at("scale_factor").text, c.scale_factor) << c.file;
        EXPECT_EQ(row.at("redshift").text, c.redshift) << c.file;
        EXPECT_EQ(row.at("time_unit").text, c.time_unit) << c.file;
        EXPECT_EQ(row.at("time_unit").missing, c.time_unit.empty()) << c.file;
    }

    // Set before the insertion below, which moves every index up by two.
    arguments[5] = "given";
    arguments.insert(arguments.begin(), {"--time-unit", "Gyr"});
    ASSERT_EQ(run_starprofile_run(dir.path, arguments).exit_status, 0);
    const ReadTable given = read_table(dir.path / "given" / "results.ecsv");
    for (size_t i = 0; i < cases.size(); ++i) {
        // The option names the unit and leaves the number: swift_myr's 12, in Myr before, is read
        // below as 12 Gyr = 12000 Myr. Rows without a time get no unit.
        EXPECT_EQ(given.rows[i].at("time_unit").text, cases[i].time.empty() ? "" : "Gyr")
            << cases[i].file;
    }
    // Placed here so that the table checks above run even without astropy.
    if (!have_astropy()) GTEST_SKIP() << "no astropy for /usr/bin/python3";
    // The first run's time column has no unit, so it may lack the attribute, hence getattr with a
    // default. Index 1 is gadget4_physical, whose 1.5 is the same in both runs.
    const std::string out = python_output(
        dir.path,
        "from astropy.table import QTable\n"
        "import astropy.units as u\n"
        "for folder in ('out', 'given'):\n"
        "    r = QTable.read(folder + '/results.ecsv', format='ascii.ecsv')\n"
        "    print(r['redshift'].unit == u.dimensionless_unscaled,\n"
        "          r['scale_factor'].unit == u.dimensionless_unscaled,\n"
        "          getattr(r['time'], 'unit', None), r['time'][1], r.meta['time_unit'])\n"
        "r = QTable.read('given/results.ecsv', format='ascii.ecsv')\n"
        "print(abs(r['time'][3].to(u.Myr) / (12000 * u.Myr) - 1) < 1e-12)\n");
    EXPECT_EQ(out,
              "True True None 1.5 \n"
              "True True Gyr 1.5 Gyr Gyr\n"
              "True\n");
}

TEST(RunUnits, AUnitThatAstropyWouldNotReadIsAUsageError) {
    TempDir dir;
    // cluster.dat is not made: the unit is refused before the catalogue is missed, so the message
    // speaks of the unit alone.
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--length-unit", "parsec", "cluster.dat"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err,
              "starprofile-run: --length-unit: 'parsec' is no unit known here; a length unit is "
              "[scale ]name with name one of pc kpc Mpc Gpc AU au lyr m km cm Rsun solRad "
              "Rearth earthRad\nRun with --help for more information.\n");
}

}  // namespace
