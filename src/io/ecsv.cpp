/*
 * Formats the header and rows of a blank-separated table, writes them through an OutputFile that
 * is flushed after the header and after each row, and splits such text back into fields. A value
 * travels as an EcsvCell tagged with its kind, becomes text in ecsv_field, and is joined into a
 * line by ecsv_row. A table is opened, appended to and closed in that order. For reading,
 * read_ecsv_text keeps a position and a line number that read_row advances, for the names line and
 * the data rows alike.
 */
#include "io/ecsv.h"

#include <charconv>
#include <string>

namespace {

// Long enough for any int64.
constexpr size_t kIntegerTextCapacity = 24;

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

// Escaping comes first, as the escapes add only a backslash, an x and hex digits, none of which
// calls for quotes. For example, a "b" is written as "a ""b""".
std::string ecsv_string_field(std::string_view raw) {
    const std::string text = utf8_escaped(raw);
    // An empty text must be quoted, or the row would show two separators side by side instead of a
    // field.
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
            // std::to_chars writes no terminating zero, so the string ends at result.ptr. The
            // longest int64 takes 20 characters, which always fit, and so the error code is not
            // looked at.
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

std::string ecsv_header(std::span<const EcsvColumnInfo> columns, std::span<const EcsvMeta> meta) {
    std::string header = "# %ECSV 1.0\n# ---\n# datatype:\n";
    for (const EcsvColumnInfo& column : columns) {
        header += "# - {name: " + yaml_name(column.name);
        // A dimensionless column gets its entry even with an empty unit, because yaml_quoted turns
        // "" into the two quotes that stand for a pure number.
        if (!column.unit.empty() || column.dimensionless) {
            header += ", unit: " + yaml_quoted(column.unit);
        }
        header += ", datatype: " + std::string(ecsv_type_name(column.type));
        if (!column.description.empty()) {
            header += ", description: " + yaml_quoted(column.description);
        }
        header += "}\n";
    }
    header += ecsv_meta_lines(meta);
    header += "# schema: astropy-2.0\n";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) header += ' ';
        // The names line follows the quoting of row fields, not that of YAML: flux err stands in
        // single quotes in the datatype list above and in double quotes here.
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
                    std::span<const EcsvColumnInfo> columns, std::span<const EcsvMeta> meta,
                    std::string_view place) {
    open_output_file(table.file, directory, name, place);
    table.column_count = columns.size();
    write_output(table.file, ecsv_header(columns, meta));
    // The header reaches the file before the first row exists, so a run stopped early still leaves
    // a table with no rows.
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
    // The caller passes the same vector for row after row, so the fields of the previous row have
    // to go first.
    fields.clear();
    for (;;) {
        std::string field;
        if (at < text.size() && text[at] == '"') {
            // A quoted field may span lines; a quote left open is reported at the line where it
            // began, not at the end of the text.
            const size_t opened = line;
            ++at;
            for (;;) {
                if (at >= text.size()) {
                    return "line " + std::to_string(opened) + ": a quote is left open";
                }
                const char c = text[at];
                if (c == '"') {
                    // Two quotes in a row stand for one and the field goes on; a single one closes
                    // it. The characters "a ""b""" thus give a "b".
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
            // Only a blank, a line end or the end of the text may follow a closing quote; the last
            // of these is reported below as a line without its end.
            if (at < text.size() && text[at] != ' ' && text[at] != '\n') {
                return "line " + std::to_string(line) + ": text after a closing quote";
            }
        } else {
            // An unquoted field runs to the next blank or line end, and a quote inside it is an
            // ordinary character. Two blanks in a row therefore give an empty field, as does a
            // blank just before the line end.
            const size_t end = text.find_first_of(" \n", at);
            if (end == std::string_view::npos) {
                return "line " + std::to_string(line) + ": the last line has no end";
            }
            field.assign(text.substr(at, end - at));
            at = end;
        }
        fields.push_back(std::move(field));
        if (at >= text.size()) return "line " + std::to_string(line) + ": the last line has no end";
        // Steps over the separator in either case: after a blank the loop reads another field,
        // after a line end the row is complete.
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
    // Only the leading lines that start with '#' are header. A first column name holding '#' is
    // quoted by ecsv_header, so its line starts with a quote and is not taken for one of them.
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
        // read_row moves `line` past the row, which may span several lines, so the first one is
        // kept for the message about a wrong width.
        const size_t first_line = line;
        if (std::string problem = read_row(text, at, line, fields); !problem.empty()) {
            return problem;
        }
        if (fields.size() != table.names.size()) {
            return "line " + std::to_string(first_line) + ": " + std::to_string(fields.size()) +
                   " fields, not " + std::to_string(table.names.size());
        }
        // The row is kept twice: its raw text, quotes and line end included, and the unquoted
        // fields, copied because `fields` is filled again for the next row.
        table.rows.push_back(EcsvText::Row{std::string(text.substr(start, at - start)), fields});
    }
    return {};
}
