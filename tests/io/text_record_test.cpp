// The line grammar of starprofile-run's text under column maps: records read
// straight by the layout loops (columns reordered and passed over, in every
// spelling of the reals) give the values strtod reads from their texts, and
// what those loops decline fails, or reads, as the line's general reader
// has it, at any thread count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/byte_stream.h"
#include "io/reader.h"
#include "io/real_spellings.h"
#include "io/text_catalogue.h"
#include "support/run_program.h"

namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Expected {
    std::vector<double> mass, x, y, z;
    std::vector<int64_t> id;
};

// The text of a passed-over column: anything but a separator.
std::string passed_text(std::mt19937_64& random) {
    static const char* const texts[] = {"n/a", "1.5.5", "-",      "+",
                                        "#",   "0",     "1e999x", "\xc3\xa9t\xc3\xa9"};
    if (random() % 8 == 0) return std::string(80, 'w');
    return texts[random() % std::size(texts)];
}

// A catalogue under `map` (role by column from 1: 'i' id, 'm' mass, 'x',
// 'y', 'z', '-' passed over, 'r' a real passed over), its reals spelled by `spell` (a spelling per
// value where `mixed`), parted by `separator` or right-aligned in fields of
// `width`; the values strtod reads from the texts go into `expected`.
std::string mapped_text(std::mt19937_64& random, const std::string& map, const RealSpelling& spell,
                        bool mixed, const std::string& separator, int width, Expected& expected) {
    const std::vector<RealSpelling>& spellings = real_spellings_covered();
    std::normal_distribution<double> normal(0.0, 1.0);
    std::string text;
    for (int record = 0; record < 40; ++record) {
        for (size_t c = 0; c < map.size(); ++c) {
            std::string value;
            if (map[c] == 'i') {
                const int64_t id = record % 5 == 0 ? -record : record * 123456789LL;
                value = std::to_string(id);
                expected.id.push_back(id);
            } else if (map[c] == '-') {
                value = passed_text(random);
            } else if (map[c] == 'r') {
                value = (mixed ? spellings[random() % spellings.size()] : spell)
                            .spell(normal(random))
                            .text;
            } else {
                const double v =
                    record % 7 == 0 ? 0.0 : normal(random) * std::pow(10.0, record % 9 - 4);
                const SpelledReal real =
                    (mixed ? spellings[random() % spellings.size()] : spell).spell(v);
                value = real.text;
                const double read = std::strtod(real.c_text.c_str(), nullptr);
                (map[c] == 'm'   ? expected.mass
                 : map[c] == 'x' ? expected.x
                 : map[c] == 'y' ? expected.y
                                 : expected.z)
                    .push_back(read);
            }
            if (width > 0) {
                text += std::string(
                    static_cast<size_t>(std::max(1, width - static_cast<int>(value.size()))), ' ');
            } else if (c > 0) {
                text += separator;
            }
            text += value;
        }
        text += record % 3 == 0 ? "\r\n" : "\n";
    }
    return text;
}

::testing::AssertionResult same_reals(const std::vector<double>& expected,
                                      const std::vector<double>& got) {
    if (expected.size() != got.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " values, " << expected.size() << " expected";
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (bits(expected[i]) != bits(got[i])) {
            return ::testing::AssertionFailure()
                   << "record " << i + 1 << ": " << got[i] << " where " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TextRecord, ColumnMapsReadEverySpellingAsStrtodReadsIt) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    std::mt19937_64 random(20270102);
    // Reordered, with columns passed over between and before the mapped
    // ones; with and without an id; within nine columns of reals behind an
    // id (the classic's record scanner first), and short of nine.
    const struct {
        const char* option;
        const char* roles;
    } maps[] = {{"z=1,id=2,y=4,mass=5,x=6", "zi-ymx"},
                {"x=7,y=3,z=1,mass=5", "z-y-m-x"},
                {"id=1,z=3,mass=4,y=6,x=8", "irzmryrxr"},
                {"mass=2,x=3,y=4,z=5", "rmxyz"}};
    const struct {
        const char* separator;
        int width;
    } layouts[] = {{" ", 0}, {"\t", 0}, {",", 0}, {" , ", 0}, {"", 26}};
    for (const auto& map : maps) {
        ReaderOptions options;
        options.columns = parse_columns_option(map.option);
        for (const RealSpelling& spelling : real_spellings_covered()) {
            for (const auto& layout : layouts) {
                for (const bool mixed : {false, true}) {
                    if (mixed && &spelling != &real_spellings_covered().front()) continue;
                    Expected expected;
                    write_text_file(path, mapped_text(random, map.roles, spelling, mixed,
                                                      layout.separator, layout.width, expected));
                    for (const int threads : {1, 3}) {
                        options.threads = threads;
                        const std::string label =
                            std::string(map.option) + ", " + (mixed ? "mixed" : spelling.name) +
                            ", '" + layout.separator + "' width " + std::to_string(layout.width) +
                            ", " + std::to_string(threads) + " threads";
                        ParticleSet set;
                        ReadReport report;
                        read_any_catalogue(path, options, set, report);
                        ASSERT_TRUE(same_reals(expected.mass, set.mass)) << label << " (mass)";
                        ASSERT_TRUE(same_reals(expected.x, set.x)) << label << " (x)";
                        ASSERT_TRUE(same_reals(expected.y, set.y)) << label << " (y)";
                        ASSERT_TRUE(same_reals(expected.z, set.z)) << label << " (z)";
                        ASSERT_EQ(set.id64, expected.id) << label;
                    }
                }
            }
        }
    }
}

// A line of the map below in printf's % .8e, the id as %d.
std::string blank_signed_line(double z, int id, double passed, double y, double mass, double x) {
    char text[160];
    std::snprintf(text, sizeof text, "% .8e %d % .8e % .8e % .8e % .8e\n", z, id, passed, y, mass,
                  x);
    return text;
}

// Lines under a map that the layout loops decline or must not misread,
// after good records (plain, or in right-aligned columns whose gap the
// loops learn): each reads, or fails naming its line, as the line's general
// reader has it, whether the ids are kept or only checked. The map passes
// column 3 over.
TEST(TextRecord, LinesUnderAMapThatAreNoPlainRecords) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    ReaderOptions options;
    options.columns = parse_columns_option("z=1,id=2,y=4,mass=5,x=6");
    std::string aligned;
    for (int i = 0; i < 12; ++i) {
        aligned += blank_signed_line(i % 2 == 0 ? 1.5 : -1.5, i, -2.0 * i, 0.25, i, -i);
    }
    struct Case {
        const char* name;
        std::string line;  // the line after the good ones, its line end included
        int64_t id;        // a record: its id; or
        double mass;
        std::string detail;  // the failure at line 2
    };
    const Case cases[] = {
        {"a word in the passed column", "-1 7 word 4 5e0 6\n", 7, 5.0, ""},
        {"a plus sign", "1 +7 3 4 +5 +6\n", 7, 5.0, ""},
        {"runs of blanks and a comma", "1          7,\t3 ,4  ,  5.5   6   \n", 7, 5.5, ""},
        {"more values than mapped", "1 7 3 4 5 6 7 8 9,,\n", 7, 5.0, ""},
        {"a long id", "1 -9223372036854775808 3 4 5 6\n", INT64_MIN, 5.0, ""},
        {"a long passed value", "1 7 " + std::string(300, '9') + " 4 5 6\n", 7, 5.0, ""},
        {"the last line without its end", "1 7 3 4 5 6", 7, 5.0, ""},
        {"too few values", "1 2 3 4 5\n", 0, 0.0,
         "5 values where the layout needs 6 (column 6, x, is beyond the end of the line): "
         "\"1 2 3 4 5\""},
        {"too few values before a CR LF", "1 2 3 4 5 \r\n", 0, 0.0,
         "5 values where the layout needs 6 (column 6, x, is beyond the end of the line): "
         "\"1 2 3 4 5 \""},
        {"an id written as a real", "1 2.5 3 4 5 6\n", 0, 0.0,
         "column 2 (id): bad integer \"2.5\" in \"1 2.5 3 4 5 6\""},
        {"an id beyond the range", "1 9223372036854775808 3 4 5 6\n", 0, 0.0,
         "column 2 (id): integer outside the 64-bit range \"9223372036854775808\" in "
         "\"1 9223372036854775808 3 4 5 6\""},
        {"a bad mass", "1 2 3 4 5x 6\n", 0, 0.0,
         "column 5 (mass): bad real number \"5x\" in \"1 2 3 4 5x 6\""},
        {"two commas before the passed column", "1,2,,3,4,5,6\n", 0, 0.0,
         "an empty value (two commas in a row) at column 3: \"1,2,,3,4,5,6\""},
        {"a comma first", ",1 2 3 4 5 6\n", 0, 0.0,
         "a comma before the first value at column 1: \",1 2 3 4 5 6\""},
        {"a CR that ends the file", "1 2 3 4 5 6\r", 0, 0.0,
         "column 6 (x): bad real number \"6\\x0d\" in \"1 2 3 4 5 6\\x0d\""},
        // Right-aligned columns, and near misses of them.
        {"right-aligned", blank_signed_line(1, 7, -3, 4, 5, 6), 7, 5.0, ""},
        {"right-aligned, a plus sign",
         " 1.00000000e+00 7 +3.00000000e+00 +4.00000000e+00 +5.00000000e+00 +6.00000000e+00\n", 7,
         5.0, ""},
        {"right-aligned, a wider value",
         " 1.00000000e+00 7  3.00000000e+00  4.00000000e+00 5.000000001e+00  6.00000000e+00\n", 7,
         5.000000001, ""},
        {"right-aligned, a value one place on",
         " 1.00000000e+00 7  3.00000000e+00  4.00000000e+00   5.00000000e+00  6.00000000e+00\n", 7,
         5.0, ""},
        {"right-aligned, a tab and a comma",
         " 1.00000000e+00 7  3.00000000e+00 \t4.00000000e+00 ,5.00000000e+00  6.00000000e+00\n", 7,
         5.0, ""},
        {"right-aligned, a word passed",
         "-1.00000000e+00 7  word  4.00000000e+00  5.00000000e+00  6.00000000e+00\n", 7, 5.0, ""},
        {"right-aligned, a blank passed value's place",
         " 1.00000000e+00 7    3.0000e+00  4.00000000e+00  5.00000000e+00  6.00000000e+00\n", 7,
         5.0, ""},
        {"right-aligned, a bad mass",
         " 1.00000000e+00 7  3.00000000e+00  4.00000000e+00  5.0000000xe+00  6.00000000e+00\n", 0,
         0.0,
         "column 5 (mass): bad real number \"5.0000000xe+00\" in \" 1.00000000e+00 7  "
         "3.00000000e+00  4.00000000e+00  5.0000000xe+00  6.00000000e+00\""},
        {"right-aligned, a line that ends at the id",
         " 1.00000000e+00 7\n" + blank_signed_line(1, 7, -3, 4, 5, 6), 0, 0.0,
         "2 values where the layout needs 6"},
        {"right-aligned, a comma after a passed column's blanks",
         " 1.00000000e+00 7  ,3.00000000e+00  4.00000000e+00  5.00000000e+00  6.00000000e+00\n", 7,
         5.0, ""},
        {"right-aligned, blanks and a comma before too few values",
         " 1.00000000e+00 7  ,  4.00000000e+00  5.00000000e+00  6.00000000e+00\n", 0, 0.0,
         "5 values where the layout needs 6"},
        {"right-aligned, too few values",
         " 1.00000000e+00 7  3.00000000e+00  4.00000000e+00  5.00000000e+00\n", 0, 0.0,
         "5 values where the layout needs 6"},
    };
    for (const Case& k : cases) {
        for (const std::string& good : {std::string("1 2 3 4 5 6\n"), aligned}) {
            const auto line = static_cast<int64_t>(std::count(good.begin(), good.end(), '\n')) + 1;
            write_text_file(path, good + k.line);
            for (const int threads : {1, 4}) {
                for (const bool keep_ids : {true, false}) {
                    options.threads = threads;
                    options.keep_ids = keep_ids;
                    const std::string label = std::string(k.name) + ", " + std::to_string(threads) +
                                              " threads" + (keep_ids ? "" : ", ids not kept");
                    ParticleSet set;
                    ReadReport report;
                    if (k.detail.empty()) {
                        read_any_catalogue(path, options, set, report);
                        ASSERT_EQ(set.count, line) << label;
                        if (keep_ids) {
                            ASSERT_EQ(set.id64.size(), static_cast<size_t>(line)) << label;
                            EXPECT_EQ(set.id64.back(), k.id) << label;
                        } else {
                            EXPECT_TRUE(set.id64.empty()) << label;
                        }
                        EXPECT_EQ(set.mass.back(), k.mass) << label;
                        EXPECT_EQ(set.x.back(), 6.0) << label;
                        EXPECT_EQ(set.z.back(), k.line[0] == '-' ? -1.0 : 1.0) << label;
                        continue;
                    }
                    try {
                        read_any_catalogue(path, options, set, report);
                        ADD_FAILURE() << label << ": read " << set.count << " records";
                    } catch (const StarprofileError& e) {
                        EXPECT_EQ(e.error().place, "line " + std::to_string(line)) << label;
                        EXPECT_EQ(e.error().detail.substr(0, k.detail.size()), k.detail) << label;
                    }
                }
            }
        }
    }
}

// What a record read straight from the block (its line's end found after
// its values) must leave to the line's own reader: lines among plain
// records, so that the layout loops run on them, each read in one pass
// through blocks of several sizes and in chunks, in the nine-column layout
// and under a map that needs nine columns too (z in column 9, which holds
// column 6's value): the same record count and last record, or the same
// failure at the same line.
TEST(TextRecord, LinesTheLayoutLoopsLeaveToTheLineReader) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    const std::string plain =
        "7 1.00000000e+00 0.00000000e+00 2.00000000e+00 3.00000000e+00 4.00000000e+00 "
        "-1.00000000e+00 0.00000000e+00 4.00000000e+00\n";
    std::string before, after;
    for (int i = 0; i < 3; ++i) before += plain;
    for (int i = 0; i < 10; ++i) after += plain;
    const std::string record = "5 1 0 2 3 4 0 0 4";
    struct Case {
        const char* name;
        std::string lines;  // between the plain records, line ends included
        std::string place;  // empty: the lines hold one record (`record`'s values)
        std::string detail;
    };
    const std::string long_text(70000, 'w');
    const Case cases[] = {
        {"an id alone on its line", "5\n", "line 4",
         "1 value where the layout needs 9 (column 2, mass, is beyond the end of the line): \"5\""},
        {"an id alone before a CR LF", "5\r\n", "line 4", "1 value where the layout needs 9"},
        {"an id and a comma alone", "5,\n", "line 4", "1 value where the layout needs 9"},
        {"a record over two lines", "5 1 0 2 3\n4 0 0 4\n", "line 4",
         "5 values where the layout needs 9"},
        {"blank lines and comments, then a bad value", "\n  \n# c\n\t# d\r\n5 1 0 2x 3 4 0 0 4\n",
         "line 8", "column 4 (x): bad real number \"2x\""},
        {"a lone CR in a value", "5 1 0 2\r 3 4 0 0 4\n", "line 4",
         "column 4 (x): bad real number \"2\\x0d\""},
        {"a control byte in a value", "5 1 0 2\x01 3 4 0 0 4\n", "line 4",
         "column 4 (x): bad real number \"2\\x01\""},
        {"a value longer than the line memory",
         "5 1." + std::string(70000, '0') + " 0 2 3 4 0 0 4\n", "line 4",
         "longer than 65536 bytes"},
        {"values after the last", record + " 8 words, and more\n", "", ""},
        {"a CR LF", record + "\r\n", "", ""},
        {"tabs and commas", "\t5\t1, 0 ,2 3 4 0 0 4\t\n", "", ""},
        {"a long line, its record first", record + " " + long_text + "\n", "", ""},
        {"blank lines around it", "\n \r\n" + record + "\n\n", "", ""},
    };
    ReaderOptions nine;
    ReaderOptions map;
    map.columns = parse_columns_option("id=1,mass=2,x=4,y=5,z=9");
    for (const Case& k : cases) {
        for (const bool last : {false, true}) {
            // The lines last in the file, the last without its line end.
            std::string lines = k.lines;
            if (last && lines.back() == '\n') lines.pop_back();
            if (last && !lines.empty() && lines.back() == '\r') lines.pop_back();
            const std::string text = before + lines + (last ? "" : after);
            write_text_file(path, text);
            const int64_t records = 3 + (k.place.empty() ? 1 : 0) + (last ? 0 : 10);
            for (const ReaderOptions* options : {&nine, &map}) {
                // Threads: the file in chunks; 0, the one pass through blocks.
                for (const int threads : {0, 1, 4}) {
                    for (const size_t block : {size_t{200}, size_t{1000}, kTextBufferBytes}) {
                        if (threads > 0 && block != kTextBufferBytes) continue;
                        const std::string label = std::string(k.name) + (last ? ", last" : "") +
                                                  (options == &map ? ", map" : "") + ", " +
                                                  std::to_string(threads) + " threads, blocks of " +
                                                  std::to_string(block);
                        ParticleSet set;
                        ReadReport report;
                        try {
                            if (threads == 0) {
                                ByteStream stream;
                                attach_byte_stream(stream,
                                                   ::open(path.c_str(), O_RDONLY | O_CLOEXEC), true,
                                                   path, block);
                                try {
                                    read_text_catalogue(stream, text_layout(options->columns), set,
                                                        report, block);
                                } catch (...) {
                                    close_byte_stream(stream);
                                    throw;
                                }
                                close_byte_stream(stream);
                            } else {
                                ReaderOptions o = *options;
                                o.threads = threads;
                                read_any_catalogue(path, o, set, report);
                            }
                        } catch (const StarprofileError& e) {
                            EXPECT_EQ(e.error().place, k.place) << label;
                            EXPECT_NE(e.error().detail.find(k.detail), std::string::npos)
                                << label << ": " << e.error().detail;
                            continue;
                        }
                        ASSERT_TRUE(k.place.empty()) << label << ": read " << set.count;
                        ASSERT_EQ(set.count, records) << label;
                        EXPECT_EQ(set.id64[3], 5) << label;
                        EXPECT_EQ(set.mass[3], 1.0) << label;
                        EXPECT_EQ(set.x[3], 2.0) << label;
                        EXPECT_EQ(set.z[3], 4.0) << label;
                    }
                }
            }
        }
    }
}

// The last line without its end, in a block shorter than the one before:
// its last value ends with the bytes ("4", not the "45" that the buffer held
// there before), read in one pass or in chunks.
TEST(TextRecord, AValueEndsAtTheEndOfTheBytes) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    // Sixteen bytes a block: the first line fills one.
    write_text_file(path, "1 2 3 45 6 7 89\n1 2 3 4");
    const TextLayout layout = text_layout(parse_columns_option("mass=1,x=2,y=3,z=4"));
    ParticleSet set;
    ReadReport report;
    ByteStream stream;
    attach_byte_stream(stream, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), true, path, 16);
    read_text_catalogue(stream, layout, set, report, 16);
    close_byte_stream(stream);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.z, (std::vector<double>{45.0, 4.0}));

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    read_text_file(fd, 23, path, layout, 1, set, report, 0, 16);
    ::close(fd);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.z, (std::vector<double>{45.0, 4.0}));
}

}  // namespace
