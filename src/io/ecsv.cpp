#include "io/ecsv.h"

#include <charconv>
#include <string>

namespace {

// Long enough for any int64.
constexpr size_t kIntegerTextCapacity = 24;

// A name YAML reads as a plain scalar and the row reader as one field.
bool is_plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
}

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts
// there.
size_t utf8_sequence_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong form
        if (lead == 0xed) high = 0x9f;  // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

// A YAML single-quoted scalar: the quote is doubled; a byte YAML cannot hold
// there (a control character, a line end, invalid UTF-8) is escaped as
// utf8_escaped does.
std::string yaml_quoted(std::string_view text) {
    std::string out = "'";
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const size_t length = utf8_sequence_length(text, at);
        if (c == '\'') {
            out += "''";
        } else if (length == 0 ||
                   (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == '\x7f'))) {
            append_byte_escape(out, static_cast<unsigned char>(c));
        } else {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        ++at;
    }
    out += '\'';
    return out;
}

std::string yaml_name(std::string_view name) {
    return is_plain_name(name) ? std::string(name) : yaml_quoted(name);
}

}  // namespace

std::string_view ecsv_type_name(EcsvType type) {
    switch (type) {
        case EcsvType::String:
            return "string";
        case EcsvType::Int64:
            return "int64";
        case EcsvType::Float64:
            return "float64";
        case EcsvType::Bool:
            return "bool";
    }
    return "string";
}

EcsvCell missing_cell() { return EcsvCell{}; }

EcsvCell text_cell(std::string_view text) {
    EcsvCell cell;
    cell.kind = EcsvCell::Kind::Text;
    cell.text.assign(text);
    return cell;
}

EcsvCell integer_cell(int64_t value) {
    EcsvCell cell;
    cell.kind = EcsvCell::Kind::Integer;
    cell.integer = value;
    return cell;
}

EcsvCell real_cell(double value) {
    EcsvCell cell;
    cell.kind = EcsvCell::Kind::Real;
    cell.real = value;
    return cell;
}

EcsvCell bool_cell(bool value) {
    EcsvCell cell;
    cell.kind = EcsvCell::Kind::Bool;
    cell.boolean = value;
    return cell;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string utf8_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            append_byte_escape(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string hex_text(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xf];
    }
    return out;
}

std::string ecsv_string_field(std::string_view raw) {
    const std::string text = utf8_escaped(raw);
    bool quote = text.empty();
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '"' || c == '#' || c == '\n' || c == '\r') quote = true;
    }
    if (!quote) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ecsv_field(const EcsvCell& cell) {
    switch (cell.kind) {
        case EcsvCell::Kind::Missing:
            return "\"\"";
        case EcsvCell::Kind::Text:
            return ecsv_string_field(cell.text);
        case EcsvCell::Kind::Integer: {
            char text[kIntegerTextCapacity];
            const auto result = std::to_chars(text, text + sizeof text, cell.integer);
            return std::string(text, result.ptr);
        }
        case EcsvCell::Kind::Real:
            return ecsv_real(cell.real);
        case EcsvCell::Kind::Bool:
            return cell.boolean ? "True" : "False";
    }
    return "\"\"";
}

std::string ecsv_header(std::span<const EcsvColumnInfo> columns,
                        std::span<const std::pair<std::string, std::string>> meta) {
    std::string header = "# %ECSV 1.0\n# ---\n# datatype:\n";
    for (const EcsvColumnInfo& column : columns) {
        header += "# - {name: " + yaml_name(column.name) +
                  ", datatype: " + std::string(ecsv_type_name(column.type));
        if (!column.description.empty()) {
            header += ", description: " + yaml_quoted(column.description);
        }
        header += "}\n";
    }
    if (!meta.empty()) {
        header += "# meta: !!omap\n";
        for (const auto& [key, value] : meta) {
            header += "# - {" + yaml_name(key) + ": " + yaml_quoted(value) + "}\n";
        }
    }
    header += "# schema: astropy-2.0\n";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) header += ' ';
        header += ecsv_string_field(columns[i].name);
    }
    header += '\n';
    return header;
}

std::string ecsv_row(std::span<const EcsvCell> cells) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += ' ';
        row += ecsv_field(cells[i]);
    }
    row += '\n';
    return row;
}

void open_ecsv_file(EcsvFile& table, std::string_view directory, std::string_view name,
                    std::span<const EcsvColumnInfo> columns,
                    std::span<const std::pair<std::string, std::string>> meta,
                    std::string_view place) {
    open_output_file(table.file, directory, name, place);
    table.column_count = columns.size();
    write_output(table.file, ecsv_header(columns, meta));
    flush_output_file(table.file);
}

void append_ecsv_row(EcsvFile& table, std::span<const EcsvCell> cells) {
    write_output(table.file, ecsv_row(cells));
    flush_output_file(table.file);
}

void close_ecsv_file(EcsvFile& table) { close_output_file(table.file); }

namespace {

// The fields of the row that starts at text[at]; moves `at` past its line
// end (and `line` past every line it spans). "" or the fault.
std::string read_row(std::string_view text, size_t& at, size_t& line,
                     std::vector<std::string>& fields) {
    fields.clear();
    for (;;) {
        std::string field;
        if (at < text.size() && text[at] == '"') {
            const size_t opened = line;
            ++at;
            for (;;) {
                if (at >= text.size()) {
                    return "line " + std::to_string(opened) + ": a quote is left open";
                }
                const char c = text[at];
                if (c == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                if (c == '\n') ++line;
                field += c;
                ++at;
            }
            if (at < text.size() && text[at] != ' ' && text[at] != '\n') {
                return "line " + std::to_string(line) + ": text after a closing quote";
            }
        } else {
            const size_t end = text.find_first_of(" \n", at);
            if (end == std::string_view::npos) {
                return "line " + std::to_string(line) + ": the last line has no end";
            }
            field.assign(text.substr(at, end - at));
            at = end;
        }
        fields.push_back(std::move(field));
        if (at >= text.size()) return "line " + std::to_string(line) + ": the last line has no end";
        if (text[at++] == '\n') {
            ++line;
            return {};
        }
    }
}

}  // namespace

std::string read_ecsv_text(std::string_view text, EcsvText& table) {
    table = EcsvText{};
    size_t at = 0;
    size_t line = 1;
    while (at < text.size() && text[at] == '#') {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return "line " + std::to_string(line) + ": the last line has no end";
        }
        table.header.emplace_back(text.substr(at, end - at));
        at = end + 1;
        ++line;
    }
    if (at >= text.size()) return "no line of column names";
    if (std::string problem = read_row(text, at, line, table.names); !problem.empty()) {
        return problem;
    }
    std::vector<std::string> fields;
    while (at < text.size()) {
        const size_t start = at;
        const size_t first_line = line;
        if (std::string problem = read_row(text, at, line, fields); !problem.empty()) {
            return problem;
        }
        if (fields.size() != table.names.size()) {
            return "line " + std::to_string(first_line) + ": " + std::to_string(fields.size()) +
                   " fields, not " + std::to_string(table.names.size());
        }
        table.rows.push_back(EcsvText::Row{std::string(text.substr(start, at - start)), fields});
    }
    return {};
}
