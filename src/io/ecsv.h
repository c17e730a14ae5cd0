#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/output_file.h"

/// Tables in astropy's ECSV 1.0 text format: a commented YAML header naming
/// each column with its datatype, then one line of column names and one line
/// a row, the values separated by single blanks. astropy.table.Table.read
/// reads such a file with its types and masks; pandas.read_csv(path,
/// comment='#', sep=' ') reads the same lines as a plain table.

enum class EcsvType : uint8_t { String, Int64, Float64 };

/// The ECSV datatype name: "string", "int64", "float64".
std::string_view ecsv_type_name(EcsvType type);

struct EcsvColumn {
    std::string name;
    EcsvType type = EcsvType::String;
    /// Written into the header when not empty.
    std::string description;
};

/// A header entry `key: 'value'` of the table's meta mapping (read back by
/// astropy as table.meta[key], a string).
struct EcsvMeta {
    std::string key;
    std::string value;
};

/// One value of a row. A missing value is written as "", which astropy reads
/// as a masked entry and pandas as NaN (an empty text is written the same
/// way, so it reads back as masked too).
struct EcsvCell {
    enum class Kind : uint8_t { Missing, Text, Integer, Real };
    Kind kind = Kind::Missing;
    std::string text;
    int64_t integer = 0;
    double real = 0.0;
};

EcsvCell ecsv_missing();
EcsvCell ecsv_text(std::string_view text);
EcsvCell ecsv_integer(int64_t value);
EcsvCell ecsv_real(double value);

/// A real in the shortest form that reads back (Python's float(), numpy,
/// strtod) as the same double: std::to_chars without precision. NaN, inf and
/// -inf as "nan", "inf", "-inf"; negative zero as "-0".
std::string ecsv_real_text(double value);

/// A text as one field: as it is when it needs no quotes, otherwise in double
/// quotes with each quote doubled. Quoted are the empty text and every text
/// holding a blank, tab, quote or '#' (pandas' comment character ends a line
/// even inside a field unless the field is quoted). A line break cannot stand
/// in a field: CR and LF become blanks.
std::string ecsv_string_field(std::string_view text);

/// The field of a cell: ecsv_string_field for texts, to_chars for numbers,
/// "" for a missing value.
std::string ecsv_field(const EcsvCell& cell);

/// The whole header: "# %ECSV 1.0", the YAML datatype list (and meta, when
/// given), the schema line, then the line of column names. Each line ends
/// with "\n".
std::string ecsv_header(std::span<const EcsvColumn> columns, std::span<const EcsvMeta> meta = {});

/// One row line, fields separated by single blanks, ended by "\n".
std::string ecsv_row(std::span<const EcsvCell> cells);

/// A table file written row by row, each row on disk (written to the file)
/// as soon as it is appended, so that a run stopped part-way leaves a
/// readable table of the rows so far.
struct EcsvFile {
    OutputFile file;
    size_t column_count = 0;
};

/// Creates (or empties) `name` in `directory` and writes the header. False,
/// with nothing written, when the file cannot be opened; a failed write
/// throws the output failure naming `place` and the file.
bool open_ecsv_file(EcsvFile& table, std::string_view directory, std::string_view name,
                    std::span<const EcsvColumn> columns, std::span<const EcsvMeta> meta,
                    std::string_view place);

/// Writes one row and passes it on to the file at once. A failed write
/// throws the output failure. REQUIRES: cells.size() == table.column_count.
void append_ecsv_row(EcsvFile& table, std::span<const EcsvCell> cells);

/// Closes the file; a failed close throws the output failure.
void close_ecsv_file(EcsvFile& table);
