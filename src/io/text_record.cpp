/*
 * Reads one line of a text table into a record of id, mass, x, y and z, and words the failure when
 * the line is none. A column map becomes a TextLayout and then a RecordGrammar, whose role and
 * slot tables drive the reading. The layout scanners behind scan_layout try a line first; what
 * they decline goes to read_line_values, which also finds the exact fault. take_record_line works
 * straight on the cursor's block and leaves difficult lines to read_text_line by returning false.
 * What is carried from line to line sits in the caller's RecordForm.
 */
#include "io/text_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "io/separators.h"
#include "io/value_conversion.h"
#include "io/value_grammar.h"

namespace {

// None gives an empty text. fault_text asks only for the names of mapped columns, so that text
// does not reach a message.
const char* role_name(Role role) {
    switch (role) {
        case Role::Id:
            return "id";
        case Role::Mass:
            return "mass";
        case Role::X:
            return "x";
        case Role::Y:
            return "y";
        case Role::Z:
            return "z";
        case Role::None:
            break;
    }
    return "";
}

// A mapped real of a line: the fast tier straight on the line's bytes (a
// line has kBytePadding readable bytes past its end, line_cursor.h), the
// whole text when it declines. The value ends at `stop`.
inline ReadStatus line_real(const char* start, const char* stop, double& value) {
    double fast;
    // The fast result counts only when it used exactly the bytes up to `stop`. Ending anywhere
    // else means it read a different extent, so `fast` is dropped and parse_real decides on the
    // whole text.
    if (fast_real(start, fast) == stop) {
        value = fast;
        return ReadStatus::Ok;
    }
    return parse_real(std::string_view(start, static_cast<size_t>(stop - start)), value);
}

// The values of the mapped columns of the line [p, end), one by one.
LineKind read_line_values(const char* p, const char* end, const Role* roles, int needed,
                          TextRecord& record, LineFault& fault) {
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return LineKind::Blank;
    if (*p == '#') return LineKind::Comment;
    // Unmapped columns are walked too, since a column's place is known only by counting the values
    // before it. Whatever follows the last needed value is not looked at. `record` is filled as
    // the values are read, so after a fault it may hold part of this line.
    for (int column = 1; column <= needed; ++column) {
        if (column > 1) {
            while (p < end && is_blank(*p)) ++p;
            // One comma with blanks around it is a single separator, as is a run of blanks alone.
            // A second comma means an empty value: in `5 1.5,,3` columns 1 and 2 are read and
            // column 3 is the null one.
            if (p < end && *p == ',') {
                ++p;
                while (p < end && is_blank(*p)) ++p;
                if (p < end && *p == ',') {
                    fault.column = column;
                    return LineKind::NullValue;
                }
            }
            // A trailing comma ends here as well: `1 2,` with three values needed gives column 3
            // and values_found 2, not a null value.
            if (p == end) {
                fault.column = column;
                fault.values_found = column - 1;
                return LineKind::TooFewValues;
            }
        } else if (*p == ',') {
            fault.column = 1;
            return LineKind::NullValue;
        }
        const char* start = p;
        p = value_end(p, end);
        const std::string_view text(start, static_cast<size_t>(p - start));
        ReadStatus status = ReadStatus::Ok;
        switch (roles[column]) {
            // An unmapped column is passed over unparsed, so a word there does not spoil the
            // record.
            case Role::None:
                break;
            case Role::Id:
                status = parse_integer64(text, record.id);
                break;
            case Role::Mass:
                status = line_real(start, p, record.mass);
                break;
            case Role::X:
                status = line_real(start, p, record.x);
                break;
            case Role::Y:
                status = line_real(start, p, record.y);
                break;
            case Role::Z:
                status = line_real(start, p, record.z);
                break;
        }
        if (status != ReadStatus::Ok) {
            fault.column = column;
            fault.value = text;
            fault.status = status;
            return LineKind::BadValue;
        }
    }
    return LineKind::Record;
}

// A cut line is a record when its kept bytes hold one whole, ended before
// the cut: the rest of a record's line is never looked at.
LineKind read_cut_line(const Line& line, const RecordGrammar& grammar, TextRecord& record,
                       LineFault& fault) {
    const char* p = skip_blanks(line.begin, line.end);
    if (p < line.end && *p == '#') return LineKind::Comment;
    for (int column = 1; column <= grammar.layout.needed; ++column) {
        while (p < line.end && (is_blank(*p) || *p == ',')) ++p;
        // After the loop p is the end of the last needed value. Runs of commas are stepped over
        // without complaint, because read_line_values goes over the same bytes again and reports
        // the empty value.
        p = value_end(p, line.end);
    }
    // A value that touches the end of the kept bytes may have lost its tail: `12` could be the
    // start of `1234`. The line is therefore not taken as a record.
    if (p == line.end) return LineKind::TooLong;
    const LineKind kind =
        read_line_values(line.begin, p, grammar.roles.data(), grammar.layout.needed, record, fault);
    // With the line cut, a count of its values would say nothing about the real line, so the
    // length is reported instead.
    return kind == LineKind::TooFewValues ? LineKind::TooLong : kind;
}

[[noreturn]] void fail_at_line(const std::string& subject, int64_t line, std::string detail) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = subject;
    e.place = "line " + std::to_string(line);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

std::string fault_text(const LineFault& fault, LineKind kind, const RecordGrammar& grammar,
                       std::string_view line) {
    const Role* roles = grammar.roles.data();
    const TextLayout& layout = grammar.layout;
    const std::string shown_line = quoted_text(line);
    switch (kind) {
        case LineKind::TooFewValues: {
            std::string text = std::to_string(fault.values_found) + " value" +
                               (fault.values_found == 1 ? "" : "s") + " where the layout needs " +
                               std::to_string(layout.needed);
            // Name the first mapped column beyond the end of the line.
            for (int c = fault.column; c <= layout.needed; ++c) {
                // If a nine-column line holds four values, fault.column is 5 and the message names
                // y. Columns without a role are skipped, and when no mapped one remains the
                // parenthesis is left out.
                if (roles[c] != Role::None) {
                    text += " (column " + std::to_string(c) + ", " + role_name(roles[c]) +
                            ", is beyond the end of the line)";
                    break;
                }
            }
            return text + ": " + shown_line;
        }
        case LineKind::NullValue:
            return std::string(fault.column == 1 ? "a comma before the first value"
                                                 : "an empty value (two commas in a row)") +
                   " at column " + std::to_string(fault.column) + ": " + shown_line;
        case LineKind::BadValue: {
            std::string problem;
            if (fault.status == ReadStatus::IntegerOverflow) {
                problem = "integer outside the 64-bit range";
            } else {
                problem = std::string(read_status_text(fault.status));
            }
            return "column " + std::to_string(fault.column) + " (" +
                   role_name(roles[fault.column]) + "): " + problem + " " +
                   quoted_text(fault.value) + " in " + shown_line;
        }
        case LineKind::TooLong:
            return "longer than " + std::to_string(text_line_limit(layout)) +
                   " bytes (a run of blanks counted as one) without the " +
                   std::to_string(layout.needed) +
                   " values the layout needs; no record is that "
                   "long: " +
                   shown_line;
        // Record, Blank and Comment carry no fault to describe.
        default:
            return shown_line;
    }
}

}  // namespace

TextLayout text_layout(const ColumnMap& columns) {
    // Tested before anything is copied: the member defaults stand for the nine columns, whereas
    // copying five zeros would give a `needed` of 0.
    if (columns.mass == 0 && columns.x == 0 && columns.y == 0 && columns.z == 0 &&
        columns.id == 0) {
        return TextLayout{};
    }
    TextLayout layout;
    layout.id = columns.id;
    layout.mass = columns.mass;
    layout.x = columns.x;
    layout.y = columns.y;
    layout.z = columns.z;
    // A record has to reach only its furthest mapped column: mass 3, x 4, y 5, z 7 and no id give
    // 7, and later columns may be absent or hold anything.
    layout.needed = std::max({columns.id, columns.mass, columns.x, columns.y, columns.z});
    return layout;
}

size_t text_line_limit(const TextLayout& layout) {
    constexpr size_t kRecordLineBytes = size_t{1} << 16;
    constexpr size_t kBytesPerValue = 64;
    // The fixed 65536 bytes cover up to 1024 needed values (1024 * 64). Beyond that the limit
    // grows with the layout: 2000 values allow 128000 bytes.
    return std::max(kRecordLineBytes, kBytesPerValue * static_cast<size_t>(layout.needed));
}

RecordGrammar record_grammar(const TextLayout& layout) {
    RecordGrammar grammar;
    grammar.layout = layout;
    // One entry more than `needed`, so that a column number counted from 1 is the index itself.
    grammar.roles.assign(static_cast<size_t>(layout.needed) + 1, Role::None);
    grammar.roles[static_cast<size_t>(layout.mass)] = Role::Mass;
    grammar.roles[static_cast<size_t>(layout.x)] = Role::X;
    grammar.roles[static_cast<size_t>(layout.y)] = Role::Y;
    grammar.roles[static_cast<size_t>(layout.z)] = Role::Z;
    // Zero means no id column, so nothing is written then. As the last assignment, the id takes
    // the entry if another role has the same column.
    if (layout.id > 0) grammar.roles[static_cast<size_t>(layout.id)] = Role::Id;
    grammar.slots.assign(grammar.roles.size(), kPassedColumn);
    for (size_t c = 1; c < grammar.roles.size(); ++c) {
        const Role role = grammar.roles[c];
        if (role == Role::Id) grammar.slots[c] = kIdColumn;
        if (role != Role::None && role != Role::Id) {
            // Relies on the order of Role: Mass 2, X 3, Y 4 and Z 5 give slots 0, 1, 2 and 3, the
            // order in which scan_layout takes the reals back. Reordering the enum would put
            // values into the wrong fields.
            grammar.slots[c] =
                static_cast<int8_t>(static_cast<int>(role) - static_cast<int>(Role::Mass));
        }
    }
    // A map that spells out the default columns gets the nine-column scanner too. keep_id is left
    // out of the comparison because it does not change how a line is read.
    const TextLayout nine;
    grammar.nine_columns = layout.id == nine.id && layout.mass == nine.mass && layout.x == nine.x &&
                           layout.y == nine.y && layout.z == nine.z && layout.needed == nine.needed;
    return grammar;
}

namespace {

// The record at p as the layout loops read it (the nine-column layout's
// scan_record, a map's scan_columns), before `end`: the end of its last
// value read, or nullptr where they decline it; mass, x, y and z are set
// only when they read it (a map's id as scan_columns sets it).
inline const char* scan_layout(const char* p, const char* end, const RecordGrammar& grammar,
                               TextRecord& record, RecordForm& form) {
    if (grammar.nine_columns) {
        // This scanner delivers a 32-bit id, widened into the record only on success;
        // read_line_values parses ids as 64-bit.
        int32_t id = 0;
        // Column c of the nine lands in reals[c - 2]: mass from column 2 in 0, x from column 4 in
        // 2.
        double reals[8];
        // mass, x, y and z: reals 0, 2, 3 and 4.
        const char* const after = scan_record(p, end, id, reals, form, 0b11101u);
        if (after != nullptr) {
            record.id = id;
            record.mass = reals[0];
            record.x = reals[2];
            record.y = reals[3];
            record.z = reals[4];
        }
        return after;
    }
    double reals[kColumnRealSlots];
    const char* const after =
        scan_columns(p, end, grammar.slots.data(), grammar.layout.needed, record.id, reals, form);
    if (after != nullptr) {
        record.mass = reals[0];
        record.x = reals[1];
        record.y = reals[2];
        record.z = reals[3];
    }
    return after;
}

}  // namespace

LineKind read_text_line(const Line& line, const RecordGrammar& grammar, TextRecord& record,
                        LineFault& fault, RecordForm& form) {
    // Must come first: the end of a cut line is not its real end, so its last value needs the
    // check in read_cut_line.
    if (line.cut) return read_cut_line(line, grammar, record, fault);
    const char* p = skip_blanks(line.begin, line.end);
    if (p == line.end) return LineKind::Blank;
    if (*p == '#') return LineKind::Comment;
    const char* const after = scan_layout(p, line.data_end, grammar, record, form);
    // The scan is bounded by data_end and may run on into the next line, so a short line could
    // borrow values from there. Comparing with line.end rejects that, and read_line_values then
    // reads the line again from p and settles its kind.
    if (after != nullptr && after <= line.end) return LineKind::Record;
    return read_line_values(p, line.end, grammar.roles.data(), grammar.layout.needed, record,
                            fault);
}

bool take_record_line(LineCursor& cursor, const RecordGrammar& grammar, TextRecord& record,
                      RecordForm& form) {
    // The refusals below return before pass_line is reached. By then `record` may already be
    // overwritten, so its contents count only when the result is true.
    const char* const begin = line_in_block(cursor);
    if (begin == nullptr) return false;
    const char* const end = cursor.end;
    const char* p = begin;
    if (is_blank(*p)) p = skip_blank_run(p, end);
    // A blank line, a comment, a CR that may end a blank line.
    if (p == end || *p == '\n' || *p == '\r' || *p == '#') return false;
    const char* const after = scan_layout(p, end, grammar, record, form);
    if (after == nullptr) return false;
    // The record's last value ends at the line's end, or the rest of its
    // line is passed over unread. Past `end` lie no bytes of the source.
    if (after >= end) return false;
    const char* lf = after;
    if (*lf != '\n') {
        // Further columns up to the line feed may hold anything. If the block has no line feed,
        // the line may go on in the next one, so it is refused here.
        lf = static_cast<const char*>(std::memchr(after, '\n', static_cast<size_t>(end - after)));
        if (lf == nullptr) return false;
    }
    return pass_line(cursor, lf);
}

bool reads_as_header(const Line& line, LineKind kind, const RecordGrammar& grammar) {
    if (kind == LineKind::TooLong) return false;
    const char* p = line.begin;
    for (int column = 1; column <= grammar.layout.needed; ++column) {
        while (p < line.end && (is_blank(*p) || *p == ',')) ++p;
        // Numbers up to the end of the line, only too few of them: a bad record, not a header.
        if (p == line.end) return false;
        const char* start = p;
        p = value_end(p, line.end);
        RealParts parts;
        // Unlike read_line_values, this looks at unmapped columns too, and tests the form of a
        // real even in the id column. A line starting with the word `mass` is a header at its
        // first value.
        if (!split_real(std::string_view(start, static_cast<size_t>(p - start)), parts)) {
            return true;
        }
    }
    return false;
}

void fail_text_line(const std::string& subject, int64_t number, LineKind kind,
                    const LineFault& fault, const RecordGrammar& grammar, const Line& line) {
    const std::string_view text(line.begin, static_cast<size_t>(line.end - line.begin));
    fail_at_line(subject, number, fault_text(fault, kind, grammar, text));
}

void note_header(ReadReport& report, const std::string& subject, int64_t line_number,
                 std::string_view line) {
    report.header_passed_over = true;
    report.header_line = line_number;
    // An owned copy, bounded in length, since `line` is only a view; fail_without_records quotes
    // it after the reading is over.
    report.header_text = std::string(line.substr(0, kShownTextBytes));
    report.notes.push_back(
        subject + ": line " + std::to_string(line_number) +
        " is not a record and was passed over as a header: " + quoted_text(line));
}

[[noreturn]] void fail_without_records(const std::string& subject, const ReadReport& report) {
    if (report.header_passed_over) {
        fail_at_line(subject, report.header_line,
                     "a header line and no record after it: " + quoted_text(report.header_text));
    }
    Error e;
    e.kind = ErrorKind::NoParticles;
    e.subject = subject;
    e.detail = "no records";
    throw_error(std::move(e));
}

std::string quoted_text(std::string_view text) {
    bool cut = false;
    if (text.size() > kShownTextBytes) {
        // text[n] is the first byte dropped, and it exists because the text is longer than the
        // limit. If it continues a character, n moves back to that character's first byte, so the
        // whole character is left out.
        size_t n = kShownTextBytes;
        // Back off to the start of a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
        text = text.substr(0, n);
        cut = true;
    }
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes are written as two hex digits, so a message stays on one line: a tab
        // (0x09) becomes \x09. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (u < 0x20 || u == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    out += '"';
    return out;
}
