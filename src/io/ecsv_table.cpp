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

EcsvMeta number_meta(std::string key, double value) {
    std::string text;
    if (std::isnan(value)) {
        text = ".nan";
    } else if (std::isinf(value)) {
        text = value > 0 ? ".inf" : "-.inf";
    } else {
        text = ecsv_real(value);
        // A whole number keeps a point so that it reads back as a float.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
    }
    return EcsvMeta{std::move(key), std::move(text), true};
}

EcsvMeta integer_meta(std::string key, int64_t value) {
    return EcsvMeta{std::move(key), std::to_string(value), true};
}

std::string yaml_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "''";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string yaml_name(std::string_view name) {
    bool plain = !name.empty();
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) plain = false;
    }
    return plain ? std::string(name) : yaml_quoted(name);
}

std::string ecsv_meta_lines(std::span<const EcsvMeta> meta) {
    if (meta.empty()) return "";
    std::string text = "# meta: !!omap\n";
    for (const EcsvMeta& entry : meta) {
        text += "# - {" + yaml_name(entry.key) + ": " +
                (entry.number ? entry.value : yaml_quoted(entry.value)) + "}\n";
    }
    return text;
}

std::string ecsv_real(double value) {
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
                            std::span<const EcsvMeta> meta) {
    std::string text = "# %ECSV 1.0\n# ---\n# datatype:\n";
    for (const EcsvColumn& column : columns) {
        text += "# - {name: " + yaml_name(column.name);
        if (!column.unit.empty()) text += ", unit: " + yaml_quoted(column.unit);
        text += ", datatype: ";
        text += type_name(column.type);
        text += "}\n";
    }
    text += ecsv_meta_lines(meta);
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

bool write_ecsv_table(std::string_view directory, std::string_view name,
                      std::span<const EcsvColumn> columns,
                      std::span<const EcsvMeta> meta,
                      std::string_view place) {
    OutputFile file;
    if (!open_output_file(file, directory, name, place)) return false;
    write_output(file, ecsv_table_text(columns, meta));
    close_output_file(file);
    return true;
}
