#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Plain-text tables in the ECSV 1.0 form that astropy reads: the header
/// lines "# %ECSV 1.0", "# ---", "# datatype:" with one "# - {name: ...,
/// datatype: ...}" entry a column, the optional "# meta: !!omap" entries,
/// "# schema: astropy-2.0", then a line of the column names and one line a
/// row, values separated by one blank.

enum class EcsvType : uint8_t { Float64, Int64, String, Bool };

/// One entry of a table's meta: a number is written as a YAML number (so that
/// astropy reads a float or an int), any other value as a quoted text.
struct EcsvMeta {
    std::string key;
    std::string value;
    bool number = false;
};

/// A number's entry: its shortest round-trip text (ecsv_real), .nan, .inf or
/// -.inf as YAML spells them.
EcsvMeta number_meta(std::string key, double value);
EcsvMeta integer_meta(std::string key, int64_t value);

/// True when `text` is valid UTF-8 (no stray continuation byte, no overlong
/// form, no surrogate, nothing above U+10FFFF), as the readers of a table
/// decode it.
bool is_valid_utf8(std::string_view text);

/// `text` as valid UTF-8: each byte that is not part of a valid sequence
/// becomes the four characters "\xHH" (HH its value in lower-case hex); the
/// rest is kept as it is. The raw bytes of a text that needed it are kept
/// elsewhere where they matter (results.ecsv's catalogue_hex).
std::string utf8_escaped(std::string_view text);

/// The bytes of `text` as lower-case hex digits, two a byte.
std::string hex_text(std::string_view text);

/// YAML's single-quoted form of any text: a quote doubled; a byte YAML
/// cannot hold there (a control character such as a line end, or one that is
/// not valid UTF-8) written "\xHH" as utf8_escaped does.
std::string yaml_quoted(std::string_view text);

/// A key or column name: as it is when it is a plain word, else quoted.
std::string yaml_name(std::string_view name);

/// The meta block of the header: "# meta: !!omap" and one "# - {key: value}"
/// line an entry; "" for no entries.
std::string ecsv_meta_lines(std::span<const EcsvMeta> meta);

/// One column: its values in the array of its type (the others empty); a
/// Bool column's in `integers`, 0 for False and anything else for True.
/// (A constructor rather than a bare aggregate, so that the unit may be left
/// out of a brace list.)
struct EcsvColumn {
    std::string name;
    EcsvType type = EcsvType::Float64;
    std::vector<double> reals;
    std::vector<int64_t> integers;
    std::vector<std::string> texts;
    std::string unit;  // an astropy unit string (io/units.h); "" for none

    EcsvColumn() = default;
    EcsvColumn(std::string name_, EcsvType type_, std::vector<double> reals_ = {},
               std::vector<int64_t> integers_ = {}, std::vector<std::string> texts_ = {},
               std::string unit_ = {})
        : name(std::move(name_)),
          type(type_),
          reals(std::move(reals_)),
          integers(std::move(integers_)),
          texts(std::move(texts_)),
          unit(std::move(unit_)) {}
};

/// The shortest text that reads back as the same double (std::to_chars):
/// "0.1", "1e-07", "inf", "-inf"; every NaN is "nan", whatever its sign.
std::string ecsv_real(double value);

/// A string value as a row field: as it is when it is not empty and holds no
/// blank, tab, double quote or line end, otherwise in double quotes with each
/// double quote doubled.
std::string ecsv_text_field(std::string_view text);

/// The whole table text. REQUIRES: the columns hold equally many values.
std::string ecsv_table_text(std::span<const EcsvColumn> columns,
                            std::span<const EcsvMeta> meta = {});

/// Writes ecsv_table_text into `name` in `directory` (empty: the working
/// directory). A failed open (nothing written), write or close throws the
/// output failure naming `place`.
void write_ecsv_table(std::string_view directory, std::string_view name,
                      std::span<const EcsvColumn> columns, std::span<const EcsvMeta> meta,
                      std::string_view place);
