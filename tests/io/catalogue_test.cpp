#include "io/catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/run_end.h"
#include "io/text_source.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace {

// The 256-character field as the dialogue fills it.
std::string filename_field(const std::string& name) {
    std::string field = name;
    field.resize(256, ' ');
    return field;
}

TEST(CataloguePath, TrailingBlanksGoLeadingBlanksStay) {
    EXPECT_EQ(catalogue_path(filename_field("cat.txt")), "cat.txt");
    EXPECT_EQ(catalogue_path(filename_field("  my cat.txt")), "  my cat.txt");
    EXPECT_EQ(catalogue_path(filename_field("")), "");
    EXPECT_EQ(catalogue_path(filename_field("tab\t")), "tab\t");
}

TEST(CountParticleLines, WhatCounts) {
    struct Case {
        std::string name;
        std::string text;
        int32_t count;
    };
    const std::string spaces1023(1023, ' ');
    const std::string spaces1024(1024, ' ');
    const Case cases[] = {
        {"empty file", "", 0},
        {"empty and blank lines", "\n\n   \n \n", 0},
        {"three lines, last without LF", "1\n2\n3", 3},
        {"a line of tabs counts", "\t\t\n", 1},
        {"indented record", "   1 2 3\n", 1},
        {"blank lines with CR LF", "  \r\n\r\n \r\n", 0},
        {"records with CR LF", "1\r\n\r\n2\r\n", 2},
        {"a lone CR is a character", "a\rb\n \r \n", 2},
        {"a CR ending the file is a character", "   \r", 1},
        {"1023 spaces then x", spaces1023 + "x\n", 1},
        {"1024 spaces then x", spaces1024 + "x\n", 0},
        {"1024 spaces then x, last line", spaces1024 + "x", 0},
        {"1023 spaces then CR LF", spaces1023 + "\r\n", 0},
        {"1024 spaces then CR LF", spaces1024 + "\r\n" + "1\n", 1},
        {"1023 spaces then a lone CR", spaces1023 + "\rx\n", 1},
        {"long record line", std::string(5000, '7') + "\n" + std::string(5000, ' ') + "\n2\n", 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir.path / "cat.txt").string();
        write_text_file(path, c.text);
        for (size_t buffer : {size_t{2}, size_t{7}, size_t{1000}, kTextSourceBufferBytes}) {
            EXPECT_EQ(count_particle_lines_up_to(filename_field(path), 2147483647, buffer), c.count)
                << c.name << ", buffer " << buffer;
        }
        EXPECT_EQ(count_particle_lines(filename_field(path)), c.count) << c.name;
    }
}

TEST(CountParticleLines, NothingToOpen) {
    TempDir dir;
    EXPECT_EQ(count_particle_lines(filename_field((dir.path / "missing.txt").string())), 0);
    EXPECT_EQ(count_particle_lines(filename_field("")), 0);
    // A directory opens but cannot be read: the count ends at once.
    EXPECT_EQ(count_particle_lines(filename_field(dir.path.string())), 0);
}

// More counted lines than the particle count can hold is a failure, not a
// wrap; a small limit stands in for 2147483647.
TEST(CountParticleLines, BeyondTheLimitFails) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    write_text_file(path, "1\n2\n\n3\n");
    EXPECT_EQ(count_particle_lines_up_to(filename_field(path), 3, 7), 3);
    try {
        count_particle_lines_up_to(filename_field(path), 2, 7);
        ADD_FAILURE() << "no failure";
    } catch (const StarprofileError& failure) {
        EXPECT_EQ(failure.error().kind, ErrorKind::TooManyParticles);
        EXPECT_EQ(failure.error().subject, path);
        EXPECT_EQ(failure.error().detail,
                  "more than 2 particle lines; the particle count is a 32-bit integer");
    }
}

TEST(ReadParticles, FillsTheNineArraysInCatalogueOrder) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    write_text_file(path, "5 1.5 0.1 1 2 3 0.2 0.3 0.4\r\n\n-6,2.5,0,-1,-2,-3,7,8,9");
    ParticleSet set;
    set.count = 2;
    set.id.assign(2, 0);
    for (auto* a : {&set.mass, &set.aux1, &set.x, &set.y, &set.z, &set.aux2, &set.aux3, &set.aux4})
        a->assign(2, 0.0);
    read_particles(filename_field(path), set);
    EXPECT_EQ(set.id, (std::vector<int32_t>{5, -6}));
    EXPECT_EQ(set.mass, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(set.aux1, (std::vector<double>{0.1, 0}));
    EXPECT_EQ(set.x, (std::vector<double>{1, -1}));
    EXPECT_EQ(set.y, (std::vector<double>{2, -2}));
    EXPECT_EQ(set.z, (std::vector<double>{3, -3}));
    EXPECT_EQ(set.aux2, (std::vector<double>{0.2, 7}));
    EXPECT_EQ(set.aux3, (std::vector<double>{0.3, 8}));
    EXPECT_EQ(set.aux4, (std::vector<double>{0.4, 9}));
}

// ---- The program's view ------------------------------------------------------

const std::string kRecord = "1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n";

ProgramResult run_with_catalogue(const TempDir& dir, const std::string& name,
                                 const std::string* catalogue) {
    if (catalogue != nullptr) write_text_file(dir.path / name, *catalogue);
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    return run_starprofile(dir.path, name + "\n0\n0\n0\n0\n", options);
}

// The second open failing cannot be arranged from outside a run (it is a
// race with whatever removes the file), so read_particles is called on a
// missing file, and the classic ending of its failure in a child whose
// standard output goes to a file.
TEST(ReadParticlesDeathTest, SecondOpenFailsWithTheFullName) {
    TempDir dir;
    const std::string name = filename_field("gone.txt");
    const std::string out_path = (dir.path / "out.txt").string();
    ParticleSet set;
    set.count = 1;
    Error error;
    try {
        read_particles(name, set);
        ADD_FAILURE() << "no failure";
    } catch (const StarprofileError& failure) {
        error = failure.error();
    }
    EXPECT_EQ(error.kind, ErrorKind::CannotOpen);
    EXPECT_EQ(error.subject, "gone.txt");
    EXPECT_EXIT(
        {
            if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            end_run_with(error, name);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text_file(out_path), " Cannot open " + name + "\n");
}

TEST(CatalogueProgram, ReadLineAfterThePrompts) {
    struct Case {
        std::string name;
        std::string catalogue;
        std::string read_line;
    };
    const Case cases[] = {
        {"three records", kRecord + kRecord + kRecord, " Read           3 particles\n"},
        {"commas, D exponents, CR LF, no last LF",
         "1,1.0D0,0,1.0+0,2.0,3.0,0,0,0\r\n2\t1.0\t0\t-1\t2\t3\t0\t0\t0\r\n3 1 0 1 -2 3 0 0 0",
         " Read           3 particles\n"},
        {"two records on one line", kRecord.substr(0, kRecord.size() - 1) + " " + kRecord + kRecord,
         " Read           2 particles\n"},
        {"tenth value ignored", "1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0 junk\n",
         " Read           1 particles\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ProgramResult result = run_with_catalogue(dir, "cat.txt", &c.catalogue);
        EXPECT_EQ(result.exit_status, 0) << c.name << "\n" << result.err;
        EXPECT_EQ(result.out.substr(0, kPromptTranscript.size() + c.read_line.size()),
                  kPromptTranscript + c.read_line)
            << c.name;
    }
}

TEST(CatalogueProgram, FileNameBlanks) {
    TempDir dir;
    const std::string catalogue = kRecord;
    write_text_file(dir.path / "cat.txt", catalogue);
    write_text_file(dir.path / "  lead.txt", catalogue);
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    const std::string read_line = " Read           1 particles\n";

    // Trailing blanks are not part of the path.
    ProgramResult result = run_starprofile(dir.path, "cat.txt   \n0\n0\n0\n0\n", options);
    EXPECT_EQ(result.out.substr(0, kPromptTranscript.size() + read_line.size()),
              kPromptTranscript + read_line);
    // Leading blanks are (" cat.txt", which is not there, is a row of the
    // endings table in driver/endings_table_test.cpp).
    result = run_starprofile(dir.path, "  lead.txt\n0\n0\n0\n0\n", options);
    EXPECT_EQ(result.out.substr(0, kPromptTranscript.size() + read_line.size()),
              kPromptTranscript + read_line);
    EXPECT_EQ(result.exit_status, 0);
}

}  // namespace

namespace {

// The error a call throws, or an Error of kind Usage when it throws none.
template <typename Call>
Error failure_of(Call call) {
    try {
        call();
    } catch (const StarprofileError& failure) {
        return failure.error();
    }
    Error none;
    none.kind = ErrorKind::Usage;
    none.detail = "no failure";
    return none;
}

}  // namespace

// The classic program keeps the analysed columns alone: the same masses and
// positions, no other array, and every value of the columns it drops still
// read and checked, failing at the same record with the same status.
TEST(ReadCatalogue, KeepingTheAnalysedColumnsReadsAndChecksEveryColumnAlike) {
    struct Case {
        const char* name;
        std::string text;
        int64_t bad_record;  // 0: read whole
    };
    const Case cases[] = {
        {"good", "5 1.5 0.1 1 2 3 0.2 0.3 0.4\n-6,2.5,0,-1,-2,-3,7,8,9\n", 0},
        {"an id written as a real", "5 1 0 1 2 3 0 0 0\n1.0 1 0 1 2 3 0 0 0\n", 2},
        {"letters in the third column", "5 1 zero 1 2 3 0 0 0\n", 1},
        {"a bad real in the ninth", "5 1 0 1 2 3 0 0 1.0.0\n6 1 0 1 2 3 0 0 0\n", 1},
        {"the ninth missing at the end", "5 1 0 1 2 3 0 0 0\n6 1 0 1 2 3 0 0\n", 2},
        {"an id beyond 32 bits", "2147483648 1 0 1 2 3 0 0 0\n", 1},
        // printf's %.8e, whose values the reader only checks where it keeps
        // none: beyond the powers converted at once, and near misses.
        {"good, %.8e",
         std::string("5 1.50000000e+00 -1.00000000e+99 1.00000000e+00 ") +
             "2.00000000e+00 3.00000000e+00 2.00000000e-99 -3.00000000e+00 " +
             "4.00000000e-01\n6 2.5 0 -1 -2 -3 7 8 9\n",
         0},
        {"a letter in the third, %.8e",
         "5 1.50000000e+00 1.0000000xe+00 1.00000000e+00 2.00000000e+00 3.00000000e+00 " +
             std::string("1.00000000e+00 1.00000000e+00 1.00000000e+00\n"),
         1},
        {"a bad exponent in the ninth, % .8e",
         "5  1.50000000e+00  1.00000000e+00  1.00000000e+00  2.00000000e+00  3.00000000e+00 " +
             std::string(" 1.00000000e+00  1.00000000e+00  1.00000000f+00\n"),
         1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string name = filename_field((dir.path / "cat.txt").string());
        write_text_file(dir.path / "cat.txt", c.text);
        ParticleSet all;
        ParticleSet analysed;
        const Error all_error = failure_of([&] { read_catalogue(name, all); });
        const Error analysed_error =
            failure_of([&] { read_catalogue(name, analysed, KeptColumns::Analysed); });
        EXPECT_EQ(analysed_error.kind, all_error.kind) << c.name;
        EXPECT_EQ(analysed_error.record, all_error.record) << c.name;
        EXPECT_EQ(analysed_error.detail, all_error.detail) << c.name;
        if (c.bad_record != 0) {
            EXPECT_EQ(analysed_error.kind, ErrorKind::BadRecord) << c.name;
            EXPECT_EQ(analysed_error.record, c.bad_record) << c.name;
            continue;
        }
        EXPECT_EQ(analysed.count, all.count);
        EXPECT_EQ(analysed.mass, all.mass);
        EXPECT_EQ(analysed.x, all.x);
        EXPECT_EQ(analysed.y, all.y);
        EXPECT_EQ(analysed.z, all.z);
        EXPECT_EQ(all.aux4.back(), 9);
        EXPECT_TRUE(analysed.id.empty() && analysed.aux1.empty() && analysed.aux2.empty() &&
                    analysed.aux3.empty() && analysed.aux4.empty());
    }
}

// A catalogue that changes between the two passes, or while the records are
// read, gives results that belong to neither file: each way of changing it is
// caught by the second pass, which then reads nothing into the arrays' use.
TEST(ReadCatalogue, AFileThatChangesBetweenOrDuringThePassesIsRefused) {
    const std::string record = "1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n";
    struct Case {
        const char* name;
        std::string later;  // the file's text when the records are read
        bool replace;       // a new file under the same name
    };
    const Case cases[] = {
        {"grown", record + record + record, false},
        {"rewritten at the same size", "2 2.0 0.0 2.0 2.0 2.0 0.0 0.0 0.0\n" + record, false},
        {"replaced by another file", record + record, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::filesystem::path path = dir.path / "cat.txt";
        write_text_file(path, record + record);
        const std::string name = filename_field(path.string());
        FileState first;
        ASSERT_EQ(count_particle_lines_up_to(name, 2147483647, 4096, &first), 2) << c.name;
        if (c.replace) {
            write_text_file(dir.path / "new.txt", c.later);
            std::filesystem::rename(dir.path / "new.txt", path);
        } else {
            write_text_file(path, c.later);
        }
        // File systems with coarse times could give the rewrite the old time.
        const auto old_time = std::filesystem::last_write_time(path);
        std::filesystem::last_write_time(path, old_time + std::chrono::seconds(1));
        ParticleSet set;
        reserve_particle_arrays(set, 2);
        const Error error = failure_of([&] { read_particles(name, set, &first); });
        EXPECT_EQ(error.kind, ErrorKind::CatalogueChanged) << c.name << ": " << error.detail;
        EXPECT_EQ(error.subject, path.string()) << c.name;
    }
}

// A stable file reads as before, blank lines after the last record included;
// a line that the count passes over (its first 1024 characters are spaces)
// is not taken for a change either, wherever it stands: the records are read
// from the first on, as many as were counted, and whatever follows stays
// unread.
TEST(ReadCatalogue, AStableFileWithUncountedLinesIsReadAsFarAsItWasCounted) {
    const std::string record = "1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n";
    const std::string uncounted = std::string(1024, ' ') + "9 9 9 9 9 9 9 9 9\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"after the records", record + "\n   \n" + uncounted, {1.0}},
        {"first", std::string(976, ' ') + uncounted + record, {9.0}},
        {"between", record + uncounted + record, {1.0, 9.0}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto path = dir.path / "cat.txt";
        write_text_file(path, c.text);
        ParticleSet stable;
        read_catalogue(filename_field(path.string()), stable);
        EXPECT_EQ(stable.x, c.x) << c.name;
    }
}

// The classic ending of a changed catalogue: a message naming the file on
// stderr, status 2, nothing on the console.
TEST(ReadCatalogueDeathTest, AChangedCatalogueEndsTheClassicRunWithStatusTwo) {
    Error error;
    error.kind = ErrorKind::CatalogueChanged;
    error.subject = "cat.txt";
    error.detail = "the catalogue changed while it was read";
    EXPECT_EXIT(end_run_with(error, filename_field("cat.txt")), ::testing::ExitedWithCode(2),
                "^read_catalogue: cat.txt: the catalogue changed while it was read\n$");
}

// ---- On threads --------------------------------------------------------------

// What a read gives: the nine arrays' bits, or the failure.
struct ReadOutcome {
    bool ok = false;
    std::vector<std::vector<uint64_t>> columns;
    std::vector<int32_t> ids;
    Error error;
};

ReadOutcome outcome_of(const std::function<void(ParticleSet&)>& read) {
    ReadOutcome o;
    ParticleSet set;
    try {
        read(set);
        o.ok = true;
    } catch (const StarprofileError& e) {
        o.error = e.error();
        return o;
    }
    o.ids = set.id;
    for (const auto* a :
         {&set.mass, &set.aux1, &set.x, &set.y, &set.z, &set.aux2, &set.aux3, &set.aux4}) {
        std::vector<uint64_t> bits(a->size());
        if (!a->empty()) std::memcpy(bits.data(), a->data(), a->size() * sizeof(double));
        o.columns.push_back(bits);
    }
    return o;
}

void expect_same(const ReadOutcome& a, const ReadOutcome& b, const std::string& name) {
    ASSERT_EQ(a.ok, b.ok) << name << ": " << (a.ok ? describe(b.error) : describe(a.error));
    if (!a.ok) {
        EXPECT_EQ(describe(a.error), describe(b.error)) << name;
        EXPECT_EQ(a.error.kind, b.error.kind) << name;
        EXPECT_EQ(a.error.record, b.error.record) << name;
        return;
    }
    EXPECT_EQ(a.ids, b.ids) << name;
    EXPECT_TRUE(a.columns == b.columns) << name;
}

// A catalogue of some megabytes, so that it has many chunks, in every
// spelling the program reads, edited where the chunks meet: the threads
// give read_catalogue's particles or failure in every case, and read on
// their own where each line holds one record.
TEST(ReadCatalogueOnThreads, TheProgramReadersParticlesAndFailures) {
    TempDir dir;
    std::vector<std::string> lines;
    const char* const spellings[] = {"%d %.17g 0 %.17g %.17g %.17g 0 0 0",
                                     "%d,%.8e,1.5,%.3f,%.17g,%g,1,2,3",
                                     "  %d\t%.17g 7 %.10E %.1f %.17g 0 0 0 extra text"};
    for (int i = 0; i < 40000; ++i) {
        char line[256];
        const double v = std::ldexp(static_cast<double>(i % 977) + 0.1, i % 61 - 30);
        std::snprintf(line, sizeof line, spellings[i % 3], i + 1, v, -v, v * 3.0, 1.0 / (i + 1));
        lines.push_back(line);
    }
    const auto joined = [](const std::vector<std::string>& ls, const std::string& end) {
        std::string text;
        for (const std::string& l : ls) text += l + end;
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        bool on_threads;  // the threads read it on their own
    };
    std::vector<Case> cases;
    cases.push_back({"one record a line", joined(lines, "\n"), true});
    cases.push_back({"CR LF, no line end at the end", joined(lines, "\r\n") + lines[0], true});
    std::vector<std::string> blanks;
    for (size_t i = 0; i < lines.size(); ++i) {
        blanks.push_back(lines[i]);
        if (i % 1000 == 999) blanks.insert(blanks.end(), {"", "   ", "\t"});
    }
    cases.push_back({"blank and tab-only lines", joined(blanks, "\n"), false});
    std::vector<std::string> split = lines;
    for (const size_t i : {size_t{2000}, size_t{20000}, size_t{39998}}) {
        const size_t cut = split[i].find(' ', split[i].find_first_not_of(' ') + 1);
        split[i] = split[i].substr(0, cut) + "\n" + split[i].substr(cut);
    }
    cases.push_back({"records over two lines", joined(split, "\n"), false});
    for (const size_t bad : {size_t{3}, size_t{21000}, size_t{39999}}) {
        std::vector<std::string> edited = lines;
        edited[bad] = "12 1.0 0 1.x 2 3 0 0 0";
        cases.push_back(
            {"a bad real on line " + std::to_string(bad + 1), joined(edited, "\n"), false});
    }
    std::vector<std::string> overflow = lines;
    overflow[30000] = "2147483648 1 0 1 2 3 0 0 0";
    cases.push_back({"an id beyond 32 bits", joined(overflow, "\n"), false});
    cases.push_back({"a short last record", joined(lines, "\n") + "7 1 0 1 2\n", false});

    const std::string path = (dir.path / "cat.txt").string();
    for (const Case& c : cases) {
        write_text_file(path, c.text);
        const ReadOutcome one = outcome_of([&](ParticleSet& s) { read_catalogue(path, s); });
        for (const int threads : {2, 5, 16}) {
            const std::string name = c.name + ", " + std::to_string(threads) + " threads";
            expect_same(one, outcome_of([&](ParticleSet& s) {
                            read_catalogue_on_threads(path, threads, s);
                        }),
                        name);
            ParticleSet alone;
            EXPECT_EQ(try_read_catalogue_on_threads(path, threads, alone), c.on_threads) << name;
            if (c.on_threads) {
                expect_same(one, outcome_of([&](ParticleSet& s) { s = std::move(alone); }), name);
            }
        }
    }
}
