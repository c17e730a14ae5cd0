// The ECSV writer: exact field and header texts, reals that read back bit for
// bit, and a table file whose rows are on disk as soon as they are appended.
#include "io/ecsv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/run_program.h"

namespace {

TEST(EcsvField, TextsAreQuotedWhereAReaderWouldSplitOrDropThem) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain.dat", "plain.dat"},
        {"runs/a-1,2.dat", "runs/a-1,2.dat"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        // pandas' comment character ends a line even inside a bare field.
        {"c#d", "\"c#d\""},
        {"#first", "\"#first\""},
        {"two\nlines\r\n", "\"two lines  \""},
    };
    for (const auto& c : cases) EXPECT_EQ(ecsv_string_field(c.text), c.field) << c.text;
}

TEST(EcsvField, CellsOfEachKind) {
    EXPECT_EQ(ecsv_field(ecsv_missing()), "\"\"");
    EXPECT_EQ(ecsv_field(ecsv_text("")), "\"\"");
    EXPECT_EQ(ecsv_field(ecsv_text("ok")), "ok");
    EXPECT_EQ(ecsv_field(ecsv_integer(0)), "0");
    EXPECT_EQ(ecsv_field(ecsv_integer(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(ecsv_field(ecsv_real(0.25)), "0.25");
}

TEST(EcsvReal, ShortestTextsTable) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {0.1, "0.1"},
        {-0.012665908951770527, "-0.012665908951770527"},
        {1e300, "1e+300"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(ecsv_real_text(c.value), c.text) << c.text;
}

TEST(EcsvReal, EveryFiniteDoubleReadsBackBitForBit) {
    std::mt19937_64 random(20240607);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) continue;
        const std::string text = ecsv_real_text(value);
        const double back = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
    }
}

TEST(EcsvHeader, DatatypesDescriptionsMetaAndNames) {
    const std::vector<EcsvColumn> columns = {
        {"catalogue", EcsvType::String, "the path, as 'given'"},
        {"particles", EcsvType::Int64, ""},
        {"two words", EcsvType::Float64, ""},
    };
    const std::vector<EcsvMeta> meta = {{"program", "starprofile-run 1.0"}};
    EXPECT_EQ(ecsv_header(columns, meta),
              "# %ECSV 1.0\n"
              "# ---\n"
              "# datatype:\n"
              "# - {name: catalogue, datatype: string, description: 'the path, as ''given'''}\n"
              "# - {name: particles, datatype: int64}\n"
              "# - {name: 'two words', datatype: float64}\n"
              "# meta:\n"
              "#   program: 'starprofile-run 1.0'\n"
              "# schema: astropy-2.0\n"
              "catalogue particles \"two words\"\n");
    const std::vector<EcsvCell> cells = {ecsv_text("a b.dat"), ecsv_missing(), ecsv_real(-1.5)};
    EXPECT_EQ(ecsv_row(cells), "\"a b.dat\" \"\" -1.5\n");
}

TEST(EcsvFile, EachRowIsInTheFileOnceAppended) {
    TempDir dir;
    const std::vector<EcsvColumn> columns = {{"n", EcsvType::Int64, ""}};
    EcsvFile table;
    ASSERT_TRUE(open_ecsv_file(table, dir.path.string(), "t.ecsv", columns, {}, "test"));
    const std::string header = ecsv_header(columns);
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header);
    const std::vector<EcsvCell> row = {ecsv_integer(7)};
    append_ecsv_row(table, row);
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header + "7\n");
    close_ecsv_file(table);
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header + "7\n");

    EcsvFile blocked;
    std::filesystem::create_directory(dir.path / "taken.ecsv");
    EXPECT_FALSE(open_ecsv_file(blocked, dir.path.string(), "taken.ecsv", columns, {}, "test"));
}

TEST(EcsvFile, AWriteThatFailsIsAnOutputFailureNamingTheFile) {
    EcsvFile table;
    const std::vector<EcsvColumn> columns = {{"n", EcsvType::Int64, ""}};
    try {
        open_ecsv_file(table, "/dev", "full", columns, {}, "results");
        FAIL() << "no failure";
    } catch (const StarprofileError& failure) {
        EXPECT_EQ(failure.error().kind, ErrorKind::Output);
        EXPECT_EQ(describe(failure.error()), "/dev/full: results: No space left on device");
    }
}

}  // namespace
