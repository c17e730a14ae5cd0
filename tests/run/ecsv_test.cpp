// The row-by-row ECSV writer: exact field and header texts, and a table file
// whose rows are in the file as soon as they are appended.
#include "io/ecsv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/ecsv_table.h"
#include "io/output_file.h"
#include "support/run_program.h"

namespace {

// Fields in a row are separated by blanks, so a comma stays bare while a blank, a tab or a line
// end forces quotes. Empty text needs them too, or the row would come out one column short.
TEST(EcsvField, TextsAreQuotedWhereAReaderWouldSplitOrDropThem) {
    // Each pair is the raw text and the exact field expected. Inside quotes a quote is doubled, so
    // the one-character text " becomes four quotes. A bad byte alone does not force quoting: in
    // the last row it is the blank that does.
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
        // Line ends stand as themselves inside the quotes.
        {"two\nlines\r\n", "\"two\nlines\r\n\""},
        // A byte that is not UTF-8 is written as \xHH; valid UTF-8 is kept.
        {"a\xff.dat", "a\\xff.dat"},
        {"\xc3\xa9t\xc3", "\xc3\xa9t\\xc3"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xe2\x82\xac \xc0\xaf", "\"\xe2\x82\xac \\xc0\\xaf\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ecsv_string_field(c.text), c.field) << c.text;
}

// A missing cell and an empty text give the same field, so the file does not tell them apart.
TEST(EcsvField, CellsOfEachKind) {
    EXPECT_EQ(ecsv_field(missing_cell()), "\"\"");
    EXPECT_EQ(ecsv_field(text_cell("")), "\"\"");
    EXPECT_EQ(ecsv_field(text_cell("ok")), "ok");
    EXPECT_EQ(ecsv_field(integer_cell(0)), "0");
    // The smallest int64 has no positive counterpart, so a writer that negated it before printing
    // the digits would overflow.
    EXPECT_EQ(ecsv_field(integer_cell(std::numeric_limits<int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(ecsv_field(real_cell(0.25)), "0.25");
    // astropy reads only these spellings of a bool column.
    EXPECT_EQ(ecsv_field(bool_cell(true)), "True");
    EXPECT_EQ(ecsv_field(bool_cell(false)), "False");
}

TEST(EcsvBool, TheDatatypeInBothWriters) {
    const std::vector<EcsvColumnInfo> info = {{"converged", EcsvType::Bool, ""}};
    EXPECT_NE(ecsv_header(info).find("# - {name: converged, datatype: bool}\n"), std::string::npos);
    // The values are integers and any nonzero one counts as true: 1, 0, 7 must come out as True,
    // False, True.
    const std::vector<EcsvColumn> columns = {{"converged", EcsvType::Bool, {}, {1, 0, 7}, {}}};
    EXPECT_EQ(ecsv_table_text(columns),
              "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: converged, datatype: bool}\n"
              "# schema: astropy-2.0\nconverged\nTrue\nFalse\nTrue\n");
}

TEST(EcsvHeader, DatatypesDescriptionsMetaAndNames) {
    // An empty description or unit leaves its key out of the header line. The name with a blank is
    // quoted twice in different ways: single quotes in the YAML lines, double quotes in the line
    // of column names.
    const std::vector<EcsvColumnInfo> columns = {
        {"catalogue", EcsvType::String, "the path, as 'given'"},
        {"particles", EcsvType::Int64, ""},
        {"two words", EcsvType::Float64, "", "solLum / pc2"},
    };
    // Text values are put in single quotes with inner ones doubled, while a number from
    // number_meta stays bare, as in k: 0.5.
    const std::vector<EcsvMeta> meta = {
        {"program", "starprofile-run 1.0"}, {"fit radius", "it's 1"}, number_meta("k", 0.5)};
    EXPECT_EQ(ecsv_header(columns, meta),
              "# %ECSV 1.0\n"
              "# ---\n"
              "# datatype:\n"
              "# - {name: catalogue, datatype: string, description: 'the path, as ''given'''}\n"
              "# - {name: particles, datatype: int64}\n"
              "# - {name: 'two words', unit: 'solLum / pc2', datatype: float64}\n"
              "# meta: !!omap\n"
              "# - {program: 'starprofile-run 1.0'}\n"
              "# - {'fit radius': 'it''s 1'}\n"
              "# - {k: 0.5}\n"
              "# schema: astropy-2.0\n"
              "catalogue particles \"two words\"\n");
    // Cells match the columns by position; the missing one still fills its place in the int64
    // column.
    const std::vector<EcsvCell> cells = {text_cell("a b.dat"), missing_cell(), real_cell(-1.5)};
    EXPECT_EQ(ecsv_row(cells), "\"a b.dat\" \"\" -1.5\n");
}

TEST(EcsvFile, EachRowIsInTheFileOnceAppended) {
    TempDir dir;
    const std::vector<EcsvColumnInfo> columns = {{"n", EcsvType::Int64, ""}};
    EcsvFile table;
    open_ecsv_file(table, dir.path.string(), "t.ecsv", columns, {}, "test");
    const std::string header = ecsv_header(columns);
    // Opening alone must put the header on disk, before any row exists.
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header);
    const std::vector<EcsvCell> row = {integer_cell(7)};
    append_ecsv_row(table, row);
    // The table is still open here, so a row left waiting in a buffer would fail this check.
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header + "7\n");
    close_ecsv_file(table);
    // Closing must add nothing and repeat nothing.
    EXPECT_EQ(read_text_file(dir.path / "t.ecsv"), header + "7\n");

    EcsvFile blocked;
    // A directory under the table's name makes the open itself fail, with EISDIR.
    std::filesystem::create_directory(dir.path / "taken.ecsv");
    try {
        open_ecsv_file(blocked, dir.path.string(), "taken.ecsv", columns, {}, "test");
        // Reached only if the open did not throw; without it a silent success would pass.
        FAIL() << "no failure";
    } catch (const StarprofileError& failure) {
        EXPECT_TRUE(is_creation_failure(failure.error()));
        EXPECT_EQ(describe(failure.error()),
                  (dir.path / "taken.ecsv").string() + ": test: cannot be created: Is a directory");
        EXPECT_EQ(failure.error().error_number, EISDIR);
    }
}

TEST(EcsvFile, AWriteThatFailsIsAnOutputFailureNamingTheFile) {
    EcsvFile table;
    const std::vector<EcsvColumnInfo> columns = {{"n", EcsvType::Int64, ""}};
    try {
        // /dev/full opens normally but refuses every write with ENOSPC. No row is appended, so the
        // error has to come from the header being written out during the open.
        open_ecsv_file(table, "/dev", "full", columns, {}, "results");
        FAIL() << "no failure";
    } catch (const StarprofileError& failure) {
        EXPECT_EQ(failure.error().kind, ErrorKind::Output);
        EXPECT_EQ(describe(failure.error()), "/dev/full: results: No space left on device");
    }
}

}  // namespace
