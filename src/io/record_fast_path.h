#pragma once

#include <cstddef>
#include <cstdint>

/// The fast tier: reals and records read straight from buffered bytes, in one
/// pass over their text and without a copy. Each function may decline
/// (nullptr); the general path then reads the same text and decides, so this
/// tier changes no value and no status, only the time taken.

/// Bytes from a real's first byte that fast_real may look at. They must be
/// readable; the text itself may be shorter, whatever follows it ends it.
constexpr ptrdiff_t kFastRealWindow = 64;

/// The real whose text starts at p, when it is a decimal by the grammar (an
/// optional sign, digits with or without a point, an optional exponent with
/// E, e, D or d, or a sign alone) of at most 19 significant digits, ending
/// well within the window, whose nearest double the fast conversions settle
/// (Clinger's single exact product or quotient, fast_float's Eisel-Lemire
/// step). Returns the end of the number text, which the caller must check is
/// the end of the value, with `value` set; or nullptr, with `value`
/// untouched, for any other text: words, more digits, an open rounding.
const char* fast_real(const char* p, double& value);

/// What scan_record learnt of the lines of a catalogue: the layout of the
/// reals of the last record read straight and how they stood apart, its
/// first guess for the next record. Kept by the caller from one record to
/// the next of one catalogue, and zero (nothing learnt) at the start; a
/// wrong guess costs time, never a value.
struct RecordForm {
    int8_t layout = 0;
    int8_t gap = 0;
    bool known = false;
};

/// A catalogue record read straight from the buffered bytes [p, end): blank
/// and empty lines, then an id and eight reals on one line, with blanks, tabs
/// and at most one comma between values. Returns the end of the ninth value
/// (a blank, tab, comma, LF, or the CR of a CR LF, before `end`), or nullptr
/// for anything else (a record over several lines, a bad value, a comma out
/// of place, a line reaching past `end`): the general reader then reads the
/// record again from p and gives the same values and the exact status. `end`
/// is the end of the buffered bytes, not of a line, so that the line is
/// scanned once, by the values themselves. `reals` may be overwritten even
/// when nullptr is returned. `form` is read and updated. Bit k of `needed`
/// asks for reals[k]: a real not asked for is read and checked as any other,
/// but its entry may be left unset.
constexpr unsigned kAllReals = 0xFF;
const char* scan_record(const char* p, const char* end, int32_t& id, double reals[8],
                        RecordForm& form, unsigned needed = kAllReals);

/// What scan_columns makes of a column: a real stored in reals[slot] (slots
/// 0 to kColumnRealSlots - 1), the id, or a value passed over unread.
constexpr int8_t kIdColumn = -1;
constexpr int8_t kPassedColumn = -2;
constexpr int kColumnRealSlots = 4;

/// A record line of the new front ends read straight from the buffered
/// bytes [p, end), p the first byte of its first value (blanks before it
/// passed over), with the classic's layout loops: columns 1 to `columns`,
/// what each holds by slots[column] (slots[0] unused), values parted by
/// blanks, tabs and at most one comma, the line ended by its LF or CR LF;
/// whatever follows the last value is not looked at. `end` is the end of the
/// buffered bytes, not of the line, so that the line is scanned once, by the
/// values themselves. Returns the end of the last value (a blank, tab,
/// comma, LF or CR before `end`), or nullptr for anything else (too few
/// values, a null value, a value that is no number of its kind, a lone CR or
/// another control byte below 14 in a value, a value reaching `end`): the
/// line's general reader then reads it again and gives the same values and
/// the exact failure. A passed-over value may be any other text. Reads up to
/// kFastRealWindow bytes past `end`. `form` as in scan_record (its own for
/// this reader); `id` and `reals` may be overwritten when nullptr is
/// returned.
const char* scan_columns(const char* p, const char* end, const int8_t* slots, int columns,
                         int64_t& id, double reals[kColumnRealSlots], RecordForm& form);
