// Units on the tables' columns, as astropy reads them, and numbers in the
// meta as numbers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run/run_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

bool have_astropy() {
    return std::system("/usr/bin/python3 -c 'import astropy.io.ascii' >/dev/null 2>&1") == 0;
}

void make_catalogue(const fs::path& path, const std::string& arguments) {
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " -o " + path.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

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

TEST(RunUnits, AUnitThatAstropyWouldNotReadIsAUsageError) {
    TempDir dir;
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--length-unit", "parsec", "cluster.dat"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err,
              "starprofile-run: --length-unit: 'parsec' is no unit known here; a length unit is "
              "[scale ]name with name one of pc kpc Mpc Gpc AU au lyr m km cm Rsun solRad "
              "Rearth earthRad\nRun with --help for more information.\n");
}

}  // namespace
