#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/ecsv_table.h"
#include "io/output_file.h"

/// ECSV tables written row by row, with missing values: for a table that
/// grows while a run goes on (one row as each catalogue is done), where
/// ecsv_table.h writes a finished table at once. The same format: the
/// commented YAML header naming each column with its datatype (and here a
/// description), then one line of column names and one line a row, values
/// separated by single blanks. astropy.table.Table.read reads it with its
/// types and masks; pandas.read_csv(path, comment='#', sep=' ') reads the same
/// lines as a plain table.

/// "string", "int64", "float64", "bool".
std::string_view ecsv_type_name(EcsvType type);

struct EcsvColumnInfo {
    std::string name;
    EcsvType type = EcsvType::String;
    /// Written into the header when not empty.
    std::string description;
    std::string unit;  // an astropy unit string (io/units.h); "" for none
    /// A pure number: written `unit: ''`, which astropy reads as
    /// dimensionless (no unit entry reads as no unit known).
    bool dimensionless = false;

    EcsvColumnInfo() = default;
    EcsvColumnInfo(std::string name_, EcsvType type_, std::string description_ = {},
                   std::string unit_ = {})
        : name(std::move(name_)),
          type(type_),
          description(std::move(description_)),
          unit(std::move(unit_)) {}
};

/// One value of a row. A missing value is written as "", which astropy reads
/// as a masked entry and pandas as NaN (an empty text is written the same
/// way, so it reads back as masked too).
struct EcsvCell {
    enum class Kind : uint8_t { Missing, Text, Integer, Real, Bool };
    Kind kind = Kind::Missing;
    std::string text;
    int64_t integer = 0;
    double real = 0.0;
    bool boolean = false;
};

EcsvCell missing_cell();
EcsvCell text_cell(std::string_view text);
EcsvCell integer_cell(int64_t value);
EcsvCell real_cell(double value);
EcsvCell bool_cell(bool value);

/// Any text as one field, always valid UTF-8 (utf8_escaped): as it is when
/// it needs no quotes, otherwise in double quotes with each quote doubled.
/// Quoted are the empty text and every text holding a blank, tab, quote, '#'
/// (pandas' comment character ends a line even inside a field unless the
/// field is quoted: paths and messages may hold one), CR or LF; a line break
/// stands in its quoted field as itself, which astropy and pandas read back.
std::string ecsv_string_field(std::string_view text);

/// The field of a cell: ecsv_string_field for texts, the shortest round-trip
/// form for reals (ecsv_real: "nan", "inf", "-inf" too), True or False (as
/// astropy reads and writes them), "" when missing.
std::string ecsv_field(const EcsvCell& cell);

/// The whole header: "# %ECSV 1.0", the YAML datatype list (and the meta
/// entries as an ordered map, when given), the schema line, then
/// the line of column names. Each line ends with "\n".
std::string ecsv_header(std::span<const EcsvColumnInfo> columns,
                        std::span<const EcsvMeta> meta = {});

/// One row line, fields separated by single blanks, ended by "\n".
std::string ecsv_row(std::span<const EcsvCell> cells);

/// A table file written row by row, each row handed to the file as soon as it
/// is appended, so that a run stopped part-way leaves a readable table of the
/// rows so far.
struct EcsvFile {
    OutputFile file;
    size_t column_count = 0;
};

/// Creates (or empties) `name` in `directory` and writes the header. A
/// failed open or write throws the output failure naming `place` and the
/// file.
void open_ecsv_file(EcsvFile& table, std::string_view directory, std::string_view name,
                    std::span<const EcsvColumnInfo> columns, std::span<const EcsvMeta> meta,
                    std::string_view place);

/// Writes one row and hands it to the file at once. A failed write throws
/// the output failure. REQUIRES: cells.size() == table.column_count.
void append_ecsv_row(EcsvFile& table, std::span<const EcsvCell> cells);

/// Closes the file; a failed close throws the output failure.
void close_ecsv_file(EcsvFile& table);

/// A table read back from the text these functions write.
struct EcsvText {
    std::vector<std::string> header;  // the comment lines as they are, each without "\n"
    std::vector<std::string> names;   // the column names
    struct Row {
        std::string text;                 // the row's lines as they are, with the final "\n"
        std::vector<std::string> fields;  // each field without its quotes
    };
    std::vector<Row> rows;
};

/// Splits `text` into its header, names and rows: fields separated by one
/// blank, double quotes grouping (a doubled quote inside stands for one, a
/// line break inside belongs to the field). "" when it reads, otherwise one
/// English line naming the line and the fault (a row of another width, a
/// quote left open, no line of names, a last line without its end).
std::string read_ecsv_text(std::string_view text, EcsvText& table);
