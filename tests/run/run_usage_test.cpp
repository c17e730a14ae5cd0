// starprofile-run's command line: help and version, and every usage error,
// each stopping with status 2 before any work (no folder, no table, no
// interpreter started).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Starts starprofile-run with command lines that end early and checks the exit status, both output
// streams and what is left in the folder. Help and version must succeed; a table of bad command
// lines feeds one parameterised test, whose body builds the files and folders that the rows name,
// so the two change together. The last test puts a failing python3 first on the PATH to see how
// the run stops when the fits cannot be done. Error texts are compared whole, so any change of
// wording in the program shows here.
TEST(RunCommandLine, HelpAndVersionOnStandardOutput) {
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        const ProgramResult help = run_starprofile_run(dir.path, {flag});
        EXPECT_EQ(help.exit_status, 0);
        EXPECT_EQ(help.err, "");
        // rfind from position 0 can match only at the start, so this asks that the help begins
        // with the sentence.
        EXPECT_EQ(help.out.rfind("Analyses each particle catalogue", 0), 0u) << help.out;
        // Where an option has a default the text includes it, so a changed default fails here as
        // well as a renamed option.
        for (const char* option : {"-k,--mass-to-light REAL=1.0",
                                   "-p,--exponent REAL=3.5",
                                   "-n,--annuli INT=50",
                                   "-r,--fit-radius REAL=1.0",
                                   "-o,--output DIR=.",
                                   "--python PATH",
                                   "--no-fit",
                                   "-q,--quiet",
                                   "--version",
                                   "Usage: starprofile-run [OPTIONS] CATALOGUE...",
                                   "--bins linear|log|equal-number=log",
                                   "--rmin REAL",
                                   "--rmax REAL",
                                   "--rmax-quantile REAL",
                                   "--shape single|iterative|reduced=iterative",
                                   "--weight light|mass|number=light",
                                   "--fit likelihood|weighted|classic=likelihood",
                                   "--classic",
                                   "--no-plot",
                                   "--bootstrap INT=0",
                                   "--seed INT=20250101",
                                   "--length-unit UNIT",
                                   "--light-unit UNIT",
                                   "--mass-unit UNIT",
                                   "--classic analyses and fits as the classic"}) {
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        }
    }
    // The threads' default is the CPUs that the process may run on.
    ProgramOptions one_cpu;
    // $$ is the shell's own process number: taskset pins the shell to CPU 0 and the program
    // started from it inherits that, which makes the default 1 on any machine. The redirection
    // keeps taskset's report out of the captured help.
    one_cpu.shell_prefix = "taskset -p -c 0 $$ > /dev/null";
    const ProgramResult pinned = run_starprofile_run(dir.path, {"--help"}, one_cpu);
    // The blank after the 1 keeps a default such as 16 from matching.
    EXPECT_NE(pinned.out.find("--threads INT=1 "), std::string::npos) << pinned.out;

    // x.dat does not exist; --version is answered without looking at the catalogues.
    const ProgramResult version = run_starprofile_run(dir.path, {"--version", "x.dat"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "starprofile-run 1.0\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// One bad command line. The name becomes part of the test's name, so it must be unique and made of
// letters and digits. The message leaves out the program's name in front and the hint at --help
// behind, which the test adds for every row.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // the first line on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class RunUsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RunUsageError, StatusTwoAndNothingDone) {
    const UsageCase& c = GetParam();
    TempDir dir;
    // This file and sub/a.txt below share the stem a: with -o sub both would write into sub/a/,
    // which is the row StemCollision.
    write_text_file(dir.path / "a.dat", hand_catalogue());
    // A plain file where a folder is wanted: -o file finds the name taken, and -o file/out cannot
    // be made below it.
    write_text_file(dir.path / "file", "");
    fs::create_directories(dir.path / "sub");
    write_text_file(dir.path / "sub/a.txt", hand_catalogue());
    // A folder with the table's name: opening taken/results.ecsv for writing fails with "Is a
    // directory", whatever the user's rights.
    fs::create_directories(dir.path / "taken/results.ecsv");
    // Were any interpreter started, it would leave this file.
    fs::create_directories(dir.path / "bin");
    write_text_file(dir.path / "bin/python3",
                    "#!/bin/sh\ntouch \"" + (dir.path / "python-started").string() + "\"\n");
    // Without the execute bit the search along the PATH would pass over this script and go on to
    // the system's python3, and a started interpreter would leave no trace.
    fs::permissions(dir.path / "bin/python3", fs::perms::owner_all);
    ProgramOptions options;
    options.path_variable = (dir.path / "bin").string() + ":/usr/bin:/bin";
    std::vector<fs::path> entries_before;
    // Taken after the last file is made and before the run, so a difference can only come from the
    // program. It lists the top level alone.
    for (const auto& e : fs::directory_iterator(dir.path)) entries_before.push_back(e.path());

    const ProgramResult result = run_starprofile_run(dir.path, c.arguments, options);

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "starprofile-run: " + c.message + "\nRun with --help for more information.\n");
    std::vector<fs::path> entries_after;
    for (const auto& e : fs::directory_iterator(dir.path)) entries_after.push_back(e.path());
    // directory_iterator promises no order, so both lists are sorted before they are compared.
    std::sort(entries_before.begin(), entries_before.end());
    std::sort(entries_after.begin(), entries_after.end());
    EXPECT_EQ(entries_after, entries_before);
    // The listings do not look into subfolders, so the output folders that two of the rows name
    // are checked here.
    EXPECT_FALSE(fs::exists(dir.path / "sub/results.ecsv"));
    EXPECT_FALSE(fs::exists(dir.path / "taken/a"));
}

// How some rows get their message: 2147483648 is 2^31, one more than a 32-bit integer holds, while
// -4 is a valid integer and fails on the range instead. The stem drops only the last extension, so
// results.ecsv.dat would need a folder results.ecsv, where the table goes. Standard input has the
// stem stdin, so giving it twice collides. Equal limits of 2 and 2 are refused, as --rmin must lie
// strictly below --rmax. For --rmax-quantile 0 is outside the range and 1 inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunUsageError,
    ::testing::Values(
        UsageCase{"NoCatalogue", {}, "CATALOGUE is required"},
        UsageCase{"OnlyOptions", {"-k", "2", "--no-fit"}, "CATALOGUE is required"},
        UsageCase{"UnknownOption",
                  {"--binning", "4", "a.dat"},
                  "The following argument was not expected: --binning"},
        UsageCase{"BadFactor", {"-k", "one", "a.dat"}, "--mass-to-light: not a real number: 'one'"},
        UsageCase{"BadExponent",
                  {"--exponent", "3.5x", "a.dat"},
                  "--exponent: not a real number: '3.5x'"},
        UsageCase{"EmptyRadius", {"-r", "", "a.dat"}, "--fit-radius: not a real number: ''"},
        UsageCase{"MissingValue", {"a.dat", "-r"}, "--fit-radius: 1 required REAL missing"},
        UsageCase{"ZeroThreads", {"--threads", "0", "a.dat"}, "--threads: must be at least 1: '0'"},
        UsageCase{"ZeroAnnuli", {"-n", "0", "a.dat"}, "--annuli: must be at least 1: '0'"},
        UsageCase{"NegativeAnnuli", {"-n", "-4", "a.dat"}, "--annuli: must be at least 1: '-4'"},
        UsageCase{
            "FractionalAnnuli", {"-n", "2.5", "a.dat"}, "--annuli: not a 32-bit integer: '2.5'"},
        UsageCase{"TooManyAnnuli",
                  {"-n", "2147483648", "a.dat"},
                  "--annuli: not a 32-bit integer: '2147483648'"},
        UsageCase{"RepeatedOption",
                  {"-k", "1", "-k", "2", "a.dat"},
                  "--mass-to-light: At Most 1 required but received 2"},
        UsageCase{"EmptyOutput", {"-o", "", "a.dat"}, "--output: the folder name is empty"},
        // Not the next argument taken for the folder.
        UsageCase{"EmptyOutputAfterEquals",
                  {"--output=", "a.dat", "b.dat"},
                  "--output: the folder name is empty"},
        UsageCase{"EmptyValueAfterEquals", {"--bins=", "a.dat"}, "--bins: the value is empty"},
        UsageCase{
            "EmptyPython", {"--python", "", "a.dat"}, "--python: the interpreter's name is empty"},
        UsageCase{"StemCollision",
                  {"-o", "sub", "a.dat", "sub/a.txt"},
                  "'a.dat' and 'sub/a.txt' would both write into sub/a/; give them different "
                  "file names, a --name template such as {parent}_{stem}, or analyse them in "
                  "two runs"},
        UsageCase{"StandardInputTwice",
                  {"--no-fit", "-", "-"},
                  "'-' and '-' would both write into ./stdin/; give them different file names, "
                  "a --name template such as {parent}_{stem}, or analyse them in two runs"},
        UsageCase{"StemOfTheTable",
                  {"--no-fit", "a.dat", "results.ecsv.dat"},
                  "'results.ecsv.dat' would write into ./results.ecsv/, the name of the results "
                  "table; rename it"},
        UsageCase{"OutputBelowAFile",
                  {"--no-fit", "-o", "file/out", "a.dat"},
                  "--output: cannot make the folder 'file/out': Not a directory"},
        UsageCase{"OutputIsAFile",
                  {"--no-fit", "-o", "file", "a.dat"},
                  "--output: cannot make the folder 'file': a file of that name is in the way"},
        // The science options: each bad word or value, and the limits of the
        // annuli that do not go together, in the core's words with the
        // options' names.
        UsageCase{"BadBins",
                  {"--bins", "cubic", "a.dat"},
                  "--bins: must be linear, log or equal-number: 'cubic'"},
        UsageCase{"BadShape",
                  {"--shape", "Iterative", "a.dat"},
                  "--shape: must be single, iterative or reduced: 'Iterative'"},
        UsageCase{
            "BadWeight", {"--weight", "", "a.dat"}, "--weight: must be light, mass or number: ''"},
        UsageCase{"BadFit",
                  {"--fit", "chi2", "a.dat"},
                  "--fit: must be likelihood, weighted or classic: 'chi2'"},
        UsageCase{"ClassicWithAScienceOption",
                  {"--classic", "--bins", "log", "a.dat"},
                  "--classic: not with --bins (the classic settings are fixed; leave out "
                  "--classic to choose them)"},
        UsageCase{"ClassicWithBootstrap",
                  {"--classic", "--bootstrap", "10", "a.dat"},
                  "--classic: not with --bootstrap (the classic settings are fixed; leave out "
                  "--classic to choose them)"},
        UsageCase{
            "BadSeed", {"--seed", "-1", "a.dat"}, "--seed: not an unsigned 64-bit integer: '-1'"},
        UsageCase{"BadLightUnit",
                  {"--light-unit", "pc", "a.dat"},
                  "--light-unit: 'pc' is a length unit; a light unit is [scale ]name with name "
                  "one of Lsun solLum W erg/s"},
        UsageCase{"BadRmin", {"--rmin", "0.1pc", "a.dat"}, "--rmin: not a real number: '0.1pc'"},
        UsageCase{"RmaxWithItsQuantile",
                  {"--rmax", "2", "--rmax-quantile", "0.9", "a.dat"},
                  "--rmax excludes --rmax-quantile"},
        UsageCase{"NegativeRmin",
                  {"--rmin", "-1", "a.dat"},
                  "--rmin must be a finite value of at least 0"},
        UsageCase{
            "InfiniteRmax", {"--rmax", "Inf", "a.dat"}, "--rmax must be a finite value above 0"},
        UsageCase{"ZeroRmax",
                  {"--fit", "weighted", "--rmax", "0", "a.dat"},
                  "--rmax must be a finite value above 0"},
        UsageCase{"QuantileZero",
                  {"--rmax-quantile", "0", "a.dat"},
                  "--rmax-quantile must lie in (0, 1]"},
        UsageCase{"QuantileAboveOne",
                  {"--rmax-quantile", "1.01", "a.dat"},
                  "--rmax-quantile must lie in (0, 1]"},
        UsageCase{"RminNotBelowRmax",
                  {"--rmin", "2", "--rmax", "2", "a.dat"},
                  "--rmin must lie below --rmax"},
        UsageCase{"LogAnnuliFromZero",
                  {"--bins", "log", "--rmin", "0", "a.dat"},
                  "log annuli need --rmin above 0"},
        UsageCase{"TableCannotBeCreated",
                  {"--no-fit", "-o", "taken", "a.dat"},
                  "taken/results.ecsv: cannot be created: Is a directory"}),
    [](const ::testing::TestParamInfo<UsageCase>& case_info) {
        // Gives each row a readable test name that a filter can pick, such as
        // Cases/RunUsageError.StatusTwoAndNothingDone/BadBins, in place of its index.
        return std::string(case_info.param.name);
    });

// The interpreter is checked once, before the first catalogue; one that
// cannot do the fits stops the run with the remedy.
TEST(RunInterpreterCheck, AnInterpreterThatCannotFitStopsTheRunWithTheRemedy) {
    TempDir dir;
    write_text_file(dir.path / "a.dat", hand_catalogue());
    const fs::path bin = dir.path / "bin";
    fs::create_directories(bin);
    write_text_file(bin / "python3",
                    "#!/bin/sh\n"
                    "echo \"ModuleNotFoundError: No module named 'numpy'\" >&2\n"
                    "echo \"$@\" >> \"" +
                        (dir.path / "checks.log").string() +
                        "\"\n"
                        "exit 1\n");
    fs::permissions(bin / "python3", fs::perms::owner_all);
    // The common end of all three messages below; it opens with a full stop because it closes the
    // sentence that names the cause.
    const std::string remedy =
        ". The fits need Python 3 with NumPy, SciPy and Matplotlib: install python3-numpy "
        "python3-scipy python3-matplotlib, give --python with an interpreter that has them, or "
        "use --no-fit\n";

    ProgramOptions options;
    options.path_variable = bin.string() + ":/usr/bin:/bin";
    // b.dat does not exist, but the interpreter is checked before that could be noticed. The
    // script's own complaint comes through on standard error ahead of the program's message, and
    // its exit status 1 is quoted there.
    const ProgramResult no_numpy =
        run_starprofile_run(dir.path, {"--classic", "a.dat", "b.dat"}, options);
    EXPECT_EQ(no_numpy.exit_status, 2);
    EXPECT_EQ(no_numpy.out, "");
    EXPECT_EQ(no_numpy.err,
              "ModuleNotFoundError: No module named 'numpy'\n"
              "starprofile-run: python3 cannot import numpy, scipy and matplotlib, which the "
              "fits need (the check ended with exit status 1)" +
                  remedy);
    // Checked once, whatever the number of catalogues.
    EXPECT_EQ(read_text_file(dir.path / "checks.log"), "-c import numpy, scipy, matplotlib\n");

    // A path that does not exist fails at the start of the process, so the message gives the
    // system's reason and no exit status.
    const ProgramResult missing =
        run_starprofile_run(dir.path, {"--classic", "--python", "/no/such/python", "a.dat"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err,
              "starprofile-run: /no/such/python cannot be started: No such file or "
              "directory" +
                  remedy);

    // The folder empty is not made, so the search along the PATH finds no python3 at all. The
    // message is that of a missing --python, with the default name python3.
    options.path_variable = (dir.path / "empty").string();
    const ProgramResult none = run_starprofile_run(dir.path, {"--classic", "a.dat"}, options);
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(none.err,
              "starprofile-run: python3 cannot be started: No such file or directory" + remedy);
    // Holds for all three runs together: each stopped before making the table or the folder of
    // a.dat.
    EXPECT_FALSE(fs::exists(dir.path / "results.ecsv"));
    EXPECT_FALSE(fs::exists(dir.path / "a"));
}

}  // namespace
