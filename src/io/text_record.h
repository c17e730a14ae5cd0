#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_cursor.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/record_fast_path.h"

/// One line of a text catalogue of the new front ends by its grammar
/// (text_catalogue.h): a record, a blank line, a comment, or what makes it
/// none. Both readers (read_text_catalogue, read_text_file) take their lines
/// here, so that they agree on every byte.

/// Resolved column numbers from 1 (id 0: no id column) and the count of
/// values a record line must hold.
struct TextLayout {
    int id = 1;
    int mass = 2;
    int x = 4;
    int y = 5;
    int z = 6;
    int needed = 9;
    bool keep_id = true;  // false: the id is read and checked, not kept
};

/// Whether the records' ids go into the particle set.
inline bool keeps_ids(const TextLayout& layout) { return layout.id > 0 && layout.keep_id; }

/// The layout of a column map; all zero: the nine-column layout above.
TextLayout text_layout(const ColumnMap& columns);

/// The most bytes of one line kept (blank runs folded, line_cursor.h): what
/// any record of the layout needs, and far more.
size_t text_line_limit(const TextLayout& layout);

enum class Role : uint8_t { None, Id, Mass, X, Y, Z };

/// A layout as the line reader uses it.
struct RecordGrammar {
    TextLayout layout;
    std::vector<Role> roles;    // by column from 1 (entry 0 unused)
    std::vector<int8_t> slots;  // the same for scan_columns: mass, x, y, z in slots 0 to 3
    bool nine_columns = false;  // the classic's layout: its record scanner first
};

RecordGrammar record_grammar(const TextLayout& layout);

struct TextRecord {
    double mass = 0.0, x = 0.0, y = 0.0, z = 0.0;
    int64_t id = 0;
};

enum class LineKind : uint8_t {
    Record,
    Blank,
    Comment,
    TooFewValues,
    NullValue,
    BadValue,
    TooLong,  // a cut line (line_cursor.h) without a whole record in its kept bytes
};

/// What made a line other than a record.
struct LineFault {
    int column = 0;          // the column concerned, from 1
    int values_found = 0;    // TooFewValues: how many the line has
    std::string_view value;  // BadValue: its text
    ReadStatus status = ReadStatus::Ok;
};

/// Reads `line`: the classic's layout loops first (its record scanner for
/// the nine-column layout, scan_columns for a column map; `form` carries
/// what they learnt from one line to the next), then, for what they
/// decline, the values of the mapped columns one by one.
LineKind read_text_line(const Line& line, const RecordGrammar& grammar, TextRecord& record,
                        LineFault& fault, RecordForm& form);

/// Takes the next line of `cursor` when it is a record that the layout loops
/// read straight from the block, the values read before the line's end is
/// looked for, so that a plain record's bytes are scanned once: true with
/// `record` set and the line counted and passed. False, the cursor
/// unchanged, for every other line (blank, a comment, a header, a bad or
/// too long record, one that crosses the block's end or has no line end):
/// next_line and read_text_line then read it, with the same values and
/// failures.
bool take_record_line(LineCursor& cursor, const RecordGrammar& grammar, TextRecord& record,
                      RecordForm& form);

/// Whether a line that is not a record is a header: one of the values the
/// layout looks at is no number of the grammar (a word). A line of numbers
/// that fails (a value out of range, an id written as a real, too few
/// values) is a bad record, wherever it stands; a cut line is never a header.
bool reads_as_header(const Line& line, LineKind kind, const RecordGrammar& grammar);

/// Throws the failure of a line that is not a record: kind Catalogue, place
/// "line N", the fault and the line quoted.
[[noreturn]] void fail_text_line(const std::string& subject, int64_t number, LineKind kind,
                                 const LineFault& fault, const RecordGrammar& grammar,
                                 const Line& line);

/// Notes a header passed over in `report` (and among its notes).
void note_header(ReadReport& report, const std::string& subject, int64_t number,
                 std::string_view line);

/// No record at all: a header with nothing after it (kind Catalogue at its
/// line), or nothing (NoParticles).
[[noreturn]] void fail_without_records(const std::string& subject, const ReadReport& report);
