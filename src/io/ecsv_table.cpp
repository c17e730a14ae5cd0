#include "io/ecsv_table.h"

#include <charconv>
#include <cmath>

#include "io/output_file.h"

namespace {

std::string_view type_name(EcsvType type) {
    switch (type) {
        case EcsvType::Float64:
            return "float64";
        case EcsvType::Int64:
            return "int64";
        case EcsvType::String:
            return "string";
        case EcsvType::Bool:
            return "bool";
    }
    return "string";
}

size_t row_count(const EcsvColumn& column) {
    switch (column.type) {
        case EcsvType::Float64:
            return column.reals.size();
        case EcsvType::Int64:
        case EcsvType::Bool:
            return column.integers.size();
        case EcsvType::String:
            return column.texts.size();
    }
    return 0;
}

}  // namespace

std::string ecsv_real(double value) {
    // A NaN's sign (0/0 has it set on x86) means nothing, and readers expect
    // "nan".
    if (std::isnan(value)) return "nan";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string ecsv_text_field(std::string_view text) {
    const bool plain = !text.empty() && text.find_first_of(" \t\"\r\n") == std::string_view::npos;
    if (plain) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string ecsv_table_text(std::span<const EcsvColumn> columns,
                            std::span<const std::pair<std::string, std::string>> meta) {
    std::string text = "# %ECSV 1.0\n# ---\n# datatype:\n";
    for (const EcsvColumn& column : columns) {
        text += "# - {name: " + column.name + ", datatype: ";
        text += type_name(column.type);
        text += "}\n";
    }
    if (!meta.empty()) {
        text += "# meta: !!omap\n";
        for (const auto& [key, value] : meta) text += "# - {" + key + ": " + value + "}\n";
    }
    text += "# schema: astropy-2.0\n";
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) text += ' ';
        text += columns[c].name;
    }
    text += '\n';
    const size_t rows = columns.empty() ? 0 : row_count(columns[0]);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) text += ' ';
            const EcsvColumn& column = columns[c];
            switch (column.type) {
                case EcsvType::Float64:
                    text += ecsv_real(column.reals[r]);
                    break;
                case EcsvType::Int64:
                    text += std::to_string(column.integers[r]);
                    break;
                case EcsvType::String:
                    text += ecsv_text_field(column.texts[r]);
                    break;
                case EcsvType::Bool:
                    text += column.integers[r] != 0 ? "True" : "False";
                    break;
            }
        }
        text += '\n';
    }
    return text;
}

void write_ecsv_table(std::string_view directory, std::string_view name,
                      std::span<const EcsvColumn> columns,
                      std::span<const std::pair<std::string, std::string>> meta,
                      std::string_view place) {
    OutputFile file;
    open_output_file(file, directory, name, place);
    write_output(file, ecsv_table_text(columns, meta));
    close_output_file(file);
}
