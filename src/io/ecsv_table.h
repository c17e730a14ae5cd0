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

/// One column: its values in the array of its type (the others empty); a
/// Bool column's in `integers`, 0 for False and anything else for True.
struct EcsvColumn {
    std::string name;
    EcsvType type = EcsvType::Float64;
    std::vector<double> reals;
    std::vector<int64_t> integers;
    std::vector<std::string> texts;
};

/// The shortest text that reads back as the same double (std::to_chars):
/// "0.1", "1e-07", "inf", "-inf"; every NaN is "nan", whatever its sign.
std::string ecsv_real(double value);

/// A string value as a row field: as it is when it is not empty and holds no
/// blank, tab, double quote or line end, otherwise in double quotes with each
/// double quote doubled.
std::string ecsv_text_field(std::string_view text);

/// The whole table text. REQUIRES: the columns hold equally many values;
/// column names and meta keys and values are words or numbers.
std::string ecsv_table_text(std::span<const EcsvColumn> columns,
                            std::span<const std::pair<std::string, std::string>> meta = {});

/// Writes ecsv_table_text into `name` in `directory` (empty: the working
/// directory). A failed open (nothing written), write or close throws the
/// output failure naming `place`.
void write_ecsv_table(std::string_view directory, std::string_view name,
                      std::span<const EcsvColumn> columns,
                      std::span<const std::pair<std::string, std::string>> meta,
                      std::string_view place);
