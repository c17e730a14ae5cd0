/*
 * Builds a complete table as one string from columns held in memory and writes it to a file in one
 * go. It also holds the text helpers that the row-by-row writer in ecsv.cpp shares: escaping of
 * invalid UTF-8, YAML quoting, meta lines and the shortest form of a real. utf8_sequence_length is
 * the base of the checking, escaping and quoting functions, which walk a text sequence by sequence
 * and so agree on what is valid.
 */
#include "io/ecsv_table.h"

#include <charconv>
#include <cmath>

#include "io/output_file.h"

namespace {

// ecsv_type_name spells the same words for the row-by-row writer. A new EcsvType needs an entry in
// both, in row_count and in the switch of ecsv_table_text.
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
        // A Bool column keeps its values in `integers`, so it is counted there too.
        case EcsvType::Int64:
        case EcsvType::Bool:
            return column.integers.size();
        case EcsvType::String:
            return column.texts.size();
    }
    return 0;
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
    // Lead bytes 0xc0 and 0xc1 are left out because they could only begin overlong forms of
    // characters below 0x80, which take one byte.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong form
        if (lead == 0xed) high = 0x9f;  // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // A lower second byte would spell a character below U+10000, which fits in three bytes.
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test must come before the reads
    // of the following bytes.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// A backslash already in the text is kept as it is, so the result cannot always be turned back
// into the original bytes.
std::string utf8_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            append_byte_escape(out, static_cast<unsigned char>(text[at]));
            // Only the one bad byte is passed, so whatever follows is judged afresh: the bytes e2
            // 82 41 become \xe2\x82A, with the A kept.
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

EcsvMeta number_meta(std::string key, double value) {
    std::string text;
    if (std::isnan(value)) {
        text = ".nan";
    } else if (std::isinf(value)) {
        text = value > 0 ? ".inf" : "-.inf";
    } else {
        // ecsv_real gives "3" for 3.0, which becomes "3.0" here, while "0.1" and "1e+20" stay as
        // they are.
        text = ecsv_real(value);
        // A whole number keeps a point so that it reads back as a float.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
    }
    // The final true marks the value as a number, so ecsv_meta_lines writes it without quotes; in
    // quotes, .nan or 3.0 would read back as text.
    return EcsvMeta{std::move(key), std::move(text), true};
}

EcsvMeta integer_meta(std::string key, int64_t value) {
    return EcsvMeta{std::move(key), std::to_string(value), true};
}

// Handles three cases in turn: a single quote is doubled, so it's becomes 'it''s'; an invalid byte
// or an ASCII control character is escaped; any other sequence is copied whole.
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
            // The sequence has already been passed in full; going on to the ++at below, which
            // serves the one-byte cases, would skip a byte.
            continue;
        }
        ++at;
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
        // A digit is plain anywhere but at the front, so mag2 stays bare while 2mag is quoted, as
        // is a name with a point, a blank or a hyphen.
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
    // A NaN's sign (0/0 has it set on x86) means nothing, and readers expect
    // "nan".
    if (std::isnan(value)) return "nan";
    char text[32];
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // the error code is not looked at. Infinities come out as "inf" and "-inf".
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Takes the bytes as given: unlike ecsv_string_field, it neither escapes invalid UTF-8 nor quotes
// a text because of a '#'.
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

std::string ecsv_table_text(std::span<const EcsvColumn> columns, std::span<const EcsvMeta> meta) {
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
    // The first column sets the number of rows and the others are indexed without a check, which
    // is why all must hold equally many values. With no columns there are no rows, only the header
    // and an empty names line.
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
                      std::span<const EcsvColumn> columns, std::span<const EcsvMeta> meta,
                      std::string_view place) {
    OutputFile file;
    open_output_file(file, directory, name, place);
    write_output(file, ecsv_table_text(columns, meta));
    // Closed explicitly, so that a failure at this point is thrown to the caller like one of
    // opening or writing.
    close_output_file(file);
}
