#include "io/record_fast_path.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "io/fast_decimal_spelling.h"
#include "io/fast_digits.h"
#include "io/fast_fixed_spellings.h"
#include "io/fast_nearest_double.h"
#include "io/value_conversion.h"
#include "io/value_grammar.h"

namespace {

// ---- Records ---------------------------------------------------------------

// Any decimal spelling (decimal_spelling) that ends where a value may end.
[[gnu::noinline]] const char* any_decimal_value(const char* p, double& value) {
    int layout = kNoLayout;
    const char* const after = decimal_spelling(p, value, layout);
    if (after == nullptr || !value_ends_here(after)) return nullptr;
    return after;
}

constexpr uint64_t kEightBlanks = 0x2020202020202020u;
constexpr uint64_t kSignPlaceBits =
    (uint64_t{1} << ' ') | (uint64_t{1} << '+') | (uint64_t{1} << '-');

// The first byte of the next value after a value's end at p, when one
// `separator` byte and blanks, or blanks alone, stand between: the usual
// separations. Whatever else stands there is left for the value readers to
// decline. One separator is a predicted jump, so that the next value's place
// waits for no load.
inline const char* after_separation(const char* p, char separator) {
    if (*p == separator && p[1] > ',') [[likely]] {
        return p + 1;
    }
    p += *p == separator;
    return p + std::countr_zero(load_eight(p) ^ kEightBlanks) / 8;
}

// The gap of right-aligned columns at p, the end of a value: the count of
// bytes from there to the next value's first digit (or point), blanks and a
// sign's place, when at least two blanks stand first; otherwise 0, for values
// that stand behind one separator with their signs.
inline int right_aligned_gap(const char* p) {
    if (p[0] != ' ' || p[1] != ' ') return 0;
    const int blanks = std::countr_zero(load_eight(p) ^ kEightBlanks) / 8;
    if (blanks == 8) return 0;
    const char c = p[blanks];
    if (is_digit(c) || c == '.') return blanks;
    return is_sign(c) && blanks < 7 ? blanks + 1 : 0;
}

// A reader of the digits of one layout, from the byte after the sign: the end
// of the value text, or nullptr.
using DigitsReader = const char* (*)(const char* s, uint64_t negative, uint64_t faults,
                                     double& value);

// Where a run of values stopped: the end of the last value read, and the
// index of the next.
struct ValuesRead {
    const char* end;
    int next;
};

// Bytes that read_in_layout wants before `end` when it starts: each value
// takes less than its window and the separation before it at most nine
// bytes, and the last value read needs its whole window.
constexpr ptrdiff_t kLayoutLoopBytes = 8 * (kFastRealWindow + 16);

// Reads values k.. of a record with `Reader` inlined; when the values stand
// with their signs (gap 0) behind the usual separation, a value it declines
// is tried as any decimal spelling. When they are right-aligned, each stands
// `gap` bytes after the last value's end (blanks, then a blank or the sign).
// Stops at the first value not read. p, the end of the value before, must
// have kLayoutLoopBytes before `end`.
template <DigitsReader Reader>
ValuesRead read_in_layout(const char* p, char separator, int gap, int k, double reals[8]) {
    const char* q = p;
    // One count of the values, the place of the next one's double.
    double* value = reals + k;
    double* const values_end = reals + 8;
    if (gap == 0) {
        for (; value != values_end; ++value) {
            const char* const t = after_separation(q, separator);
            // A '+' is left to any_decimal_value.
            const uint64_t negative = *t == '-';
            const char* const s = t + negative;
            const char* after = Reader(s, negative, 0, *value);
            if (after == nullptr) after = any_decimal_value(t, *value);
            if (after == nullptr) break;
            q = after;
        }
    } else {
        const uint64_t blank_bytes = (uint64_t{1} << (8 * (gap - 1))) - 1;
        for (; value != values_end; ++value) {
            const char* const s = q + gap;
            // The sign's place holds a blank, '+' or '-', tested as a bit:
            // a jump on it would be mispredicted half the time.
            const auto sign = static_cast<unsigned char>(s[-1]);
            const uint64_t faults = ((load_eight(q) ^ kEightBlanks) & blank_bytes) | (sign >> 6) |
                                    (((kSignPlaceBits >> (sign & 63)) & 1) ^ 1);
            const char* const after = Reader(s, sign == '-', faults, *value);
            if (after == nullptr) break;
            q = after;
        }
    }
    return {q, static_cast<int>(value - reals)};
}

using LayoutLoop = ValuesRead (*)(const char* p, char separator, int gap, int k, double reals[8]);

// The loops of the layouts, by layout + kMaxFixedDecimals, as kLayoutReaders.
template <int... F, int... K>
constexpr std::array<LayoutLoop, sizeof...(F) + 1 + sizeof...(K)> layout_loops(
    std::integer_sequence<int, F...>, std::integer_sequence<int, K...>) {
    return {&read_in_layout<&fixed_digits<kMaxFixedDecimals - F>>...,
            &read_in_layout<&single_digit_decimal>, &read_in_layout<&scientific_digits<K + 1>>...};
}
constexpr auto kLayoutLoops = layout_loops(std::make_integer_sequence<int, kMaxFixedDecimals>(),
                                           std::make_integer_sequence<int, kMaxExactDigits - 1>());

// A real of a record at p in [p, end) that the fast readers declined or had
// no window for: the value text up to its end, by parse_real. Returns the
// end of the value text, or nullptr when the text is no real or its end is
// not within [p, end).
const char* real_by_text(const char* p, const char* end, double& value) {
    const char* value_end = p;
    while (value_end < end && !value_ends_at(value_end, end)) ++value_end;
    if (value_end == end) return nullptr;
    if (parse_real(std::string_view(p, static_cast<size_t>(value_end - p)), value) !=
        ReadStatus::Ok) {
        return nullptr;
    }
    return value_end;
}

// The id of a record at p (the first byte of its text) in [p, end): an
// unsigned id of up to eight digits eight bytes at once, any other the long
// way. Returns the end of the value text, or nullptr when the text is no
// 32-bit integer or its end is not within [p, end).
inline const char* record_id(const char* p, const char* end, int32_t& id) {
    if (end - p >= 8) {
        const uint64_t digits = load_eight(p) ^ kAsciiZeros;
        const int count = leading_digit_count(digits);
        if (count > 0 && value_ends_at(p + count, end)) {
            id = static_cast<int32_t>(leading_digits_value(digits, count));
            return p + count;
        }
    }
    bool negative = false;
    if (is_sign(*p)) negative = *p++ == '-';
    const char* digits = p;
    uint64_t magnitude = 0;
    while (p < end && is_digit(*p) && p - digits < 11) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits || !value_ends_at(p, end)) return nullptr;
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    id = static_cast<int32_t>(v);
    return p;
}

// The first byte of the value after a value's end at p: past blanks and
// tabs with at most one comma among them. nullptr when the line or the
// buffered bytes end first, or a second comma would make a null value.
// `padded` says that values of this record have stood behind two blanks:
// right-aligned columns, whose values take one blank or two by their sign.
inline const char* next_value(const char* p, const char* end, bool& padded) {
    // The usual separators, one blank, tab or comma, or a run of blanks,
    // stand before a value's sign, point or digit, all of which lie above
    // the comma (and the blanks and line ends below it); '+' and anything
    // else take the loops. One separator is a predicted jump, so that the
    // next value's address waits for no load; blanks before right-aligned
    // values are counted, not looped over or guessed at.
    if (end - p > 8) {
        if (!padded) {
            if ((*p == ' ' || *p == '\t' || *p == ',') && p[1] > ',') return p + 1;
        }
        const int blanks = std::countr_zero(load_eight(p) ^ 0x2020202020202020u) / 8;
        if (blanks > 0 && blanks < 8 && p[blanks] > ',') {
            padded |= blanks > 1;
            return p + blanks;
        }
    }
    while (p < end && is_blank(*p)) ++p;
    if (p < end && *p == ',') {
        ++p;
        while (p < end && is_blank(*p)) ++p;
    }
    if (p == end || *p == ',' || *p == '\n' || *p == '\r') return nullptr;
    return p;
}

// Values k.. of a record from p, the end of the one before, with
// kLayoutLoopBytes before the end of the buffered bytes, in the layout of
// the first of them: the layout of the value there decides the reader of the
// rest, and its place how the values stand apart, and `form` learns them.
[[gnu::noinline]] ValuesRead read_by_new_layout(const char* p, char separator, int k,
                                                double reals[8], RecordForm& form) {
    const int gap = right_aligned_gap(p);
    const char* const t = gap == 0 ? after_separation(p, separator) : p + gap - is_sign(p[gap - 1]);
    const int layout = layout_at(t);
    form = RecordForm{static_cast<int8_t>(layout), static_cast<int8_t>(gap), true};
    return kLayoutLoops[static_cast<size_t>(layout + kMaxFixedDecimals)](p, separator, gap, k,
                                                                         reals);
}

// The first byte of a record's first value at p: past blank and empty
// lines and blanks; nullptr when the buffered bytes end first.
inline const char* first_value(const char* p, const char* end) {
    for (;;) {
        // Right-aligned ids stand behind runs of blanks, passed eight at a
        // time.
        if (p < end && *p == ' ') {
            while (end - p >= 8) {
                const uint64_t other = load_eight(p) ^ kEightBlanks;
                if (other != 0) {
                    p += std::countr_zero(other) / 8;
                    break;
                }
                p += 8;
            }
        }
        while (p < end && is_blank(*p)) ++p;
        if (p == end) return nullptr;
        if (*p == '\n') {
            ++p;
        } else if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p += 2;
        } else {
            return p;
        }
    }
}

// Values k.. of a record from p, the end of the one before, one by one with
// bound checks against `end`: the end of the last, or nullptr.
const char* read_any_layout(const char* p, const char* end, int k, double reals[8]) {
    bool layout_known = false;
    int layout = kNoLayout;
    bool padded = false;
    for (; k < 8; ++k) {
        p = next_value(p, end, padded);
        if (p == nullptr) return nullptr;
        if (end - p >= kFastRealWindow) {
            if (!layout_known) {
                layout = layout_at(p);
                layout_known = true;
            }
            if (layout == kPrintfDecimals) {
                if (const char* after = printf_spelling(p, reals[k])) {
                    p = after;
                    continue;
                }
            } else if (layout != kNoLayout) {
                const FixedSpelling spelling =
                    kLayoutReaders[static_cast<size_t>(layout + kMaxFixedDecimals)];
                if (const char* after = spelling(p, reals[k])) {
                    p = after;
                    continue;
                }
            }
            const char* after = decimal_spelling(p, reals[k], layout);
            if (after != nullptr && value_ends_at(after, end)) {
                p = after;
                continue;
            }
        }
        p = real_by_text(p, end, reals[k]);
        if (p == nullptr) return nullptr;
    }
    return p;
}

}  // namespace

const char* fast_real(const char* p, double& value) {
    int layout = kNoLayout;
    return decimal_spelling(p, value, layout);
}

const char* scan_record(const char* p, const char* end, int32_t& id, double reals[8],
                        RecordForm& form, unsigned needed) {
    p = first_value(p, end);
    if (p == nullptr) return nullptr;
    p = record_id(p, end, id);
    // An id that ends its line: the rest of the record is left to the
    // general reader, so that a record read here stands on one line.
    if (p == nullptr || *p == '\n') return nullptr;

    int k = 0;
    // The usual line: one separator (a blank, a tab or a comma, the same
    // throughout) before each value, every value in the printf spelling.
    // Each such value and its separator take at most 16 bytes, and the
    // spelling reads up to 17 bytes past the separator; with room for eight
    // of them buffered this loop needs no bound checks. Lines of another
    // layout than the last record's go to the loops below.
    const char separator = *p;
    if ((!form.known || form.layout == kPrintfDecimals) &&
        end - p > 8 * (kPrintfSpellingBytes + 1) &&
        (separator == ' ' || separator == '\t' || separator == ',')) {
        // A real not needed is only checked: every printf spelling is a real.
        for (; k < 8; ++k) {
            if (*p != separator) break;
            const char* after = ((needed >> k) & 1) != 0 ? printf_spelling(p + 1, reals[k])
                                                         : printf_spelling<false>(p + 1, reals[k]);
            if (after == nullptr) break;
            p = after;
        }
        // % .8e, seen at its first positive value, keeps the digits of every
        // value at the same place behind the separator.
        if (k < 8 && *p == separator && p[1] == ' ') {
            for (; k < 8; ++k) {
                if (*p != separator) break;
                const char* after = ((needed >> k) & 1) != 0
                                        ? blank_signed_printf_spelling(p + 1, reals[k])
                                        : blank_signed_printf_spelling<false>(p + 1, reals[k]);
                if (after == nullptr) break;
                p = after;
            }
        }
        if (k == 8) {
            if (!form.known) form = RecordForm{kPrintfDecimals, 0, true};
            return p;
        }
    }
    // A line of one layout: the last record's is tried first.
    if (end - p >= kLayoutLoopBytes) {
        ValuesRead read{p, k};
        if (form.known) {
            read = kLayoutLoops[static_cast<size_t>(form.layout + kMaxFixedDecimals)](
                p, separator, form.gap, k, reals);
        }
        if (read.next == k) read = read_by_new_layout(p, separator, k, reals, form);
        if (read.next == 8) return read.end;
        p = read.end;
        k = read.next;
    }
    // Any other line: the layout of its first real there, then that of the
    // last one, is tried first.
    return read_any_layout(p, end, k, reals);
}

// ---- Records of the new front ends' lines ------------------------------------

namespace {

// Where a run of columns stopped: the end of the last value read, and the
// next column; `gap`, when not 0, the gap of right-aligned columns found
// before that column, whose loop reads on from there.
struct ColumnsRead {
    const char* end;
    int next;
    int gap;
};

// An id by its text: the end of the text, or nullptr when it is no 64-bit
// integer or ends no value of the line. `t` lies before `end`.
[[gnu::noinline]] const char* id_by_text(const char* t, const char* end, int64_t& id) {
    const char* const text_end = value_end_in_lines(t, end);
    if (text_end == nullptr ||
        parse_integer64(std::string_view(t, static_cast<size_t>(text_end - t)), id) !=
            ReadStatus::Ok) {
        return nullptr;
    }
    return text_end;
}

// An unsigned id of up to fifteen digits, eight bytes at a time, any other
// by its text.
inline const char* column_id(const char* t, const char* end, int64_t& id) {
    uint64_t value = 0;
    int count = 0;
    const char* const after = take_digits(t, t + 8, value, count);
    if (after != nullptr && count > 0 && value_ends_here(after)) [[likely]] {
        id = static_cast<int64_t>(value);
        return after;
    }
    return id_by_text(t, end, id);
}

// Columns `column`.. of a line with `Reader` inlined for the reals. With
// `gap` 0 each value stands behind the usual separation (after_separation),
// and a real the reader declines is tried as any decimal spelling. In
// right-aligned columns (gap > 0) each real's digits stand `gap` bytes after
// the last value's end, blanks and then a blank or the sign before them, as
// in read_in_layout, and a passed value's first byte there or at the sign;
// an id, or a value that stands elsewhere, stops the loop. Stops at the
// first column not read so, and at the line's end; a value may end at or
// past `end` only where no bytes of the source stand, which the caller
// tests once.
template <DigitsReader Reader>
ColumnsRead read_columns_in_layout(const char* q, const char* end, char separator, int gap,
                                   int column, const int8_t* slots, int columns, int64_t& id,
                                   double* reals) {
    if (gap == 0) {
        for (; column <= columns; ++column) {
            const int slot = slots[column];
            const char* t = q + 1;
            if (*q != separator || q[1] <= ',') [[unlikely]] {
                // A real behind two blanks and more: right-aligned columns.
                if (slot >= 0 && q[0] == ' ' && q[1] == ' ') {
                    const int found = right_aligned_gap(q);
                    if (found != 0) return {q, column, found};
                }
                t = q + (*q == separator);
                t += std::countr_zero(load_eight(t) ^ kEightBlanks) / 8;
            }
            // A value's first byte lies above the comma (and the blanks and
            // line ends below it); a '+' and the rest take the careful way.
            if (t >= end || *t <= ',') break;
            const char* after;
            if (slot >= 0) {
                const uint64_t negative = *t == '-';
                after = Reader(t + negative, negative, 0, reals[slot]);
                if (after == nullptr) after = any_decimal_value(t, reals[slot]);
            } else if (slot == kPassedColumn) {
                after = value_end_in_lines(t, end);
            } else {
                after = column_id(t, end, id);
            }
            if (after == nullptr) break;
            q = after;
        }
        return {q, column, 0};
    }
    const uint64_t blank_bytes = (uint64_t{1} << (8 * (gap - 1))) - 1;
    for (; column <= columns; ++column) {
        const char* const s = q + gap;
        const int slot = slots[column];
        if (s >= end || slot == kIdColumn) break;
        // The sign's place holds a blank, '+' or '-', tested as a bit, as in
        // read_in_layout.
        const auto sign = static_cast<unsigned char>(s[-1]);
        const uint64_t faults = ((load_eight(q) ^ kEightBlanks) & blank_bytes) | (sign >> 6) |
                                (((kSignPlaceBits >> (sign & 63)) & 1) ^ 1);
        const char* after;
        if (slot >= 0) {
            after = Reader(s, sign == '-', faults, reals[slot]);
        } else {
            // A passed value of any text, its first byte the first after the
            // blanks; a comma or a line end there is no value of its own.
            const char* const t = s - (sign != ' ');
            if (faults != 0 || static_cast<unsigned char>(*t) <= ' ' || *t == ',') break;
            after = value_end_in_lines(t, end);
        }
        if (after == nullptr) break;
        q = after;
    }
    return {q, column, 0};
}

using ColumnsLoop = ColumnsRead (*)(const char* q, const char* end, char separator, int gap,
                                    int column, const int8_t* slots, int columns, int64_t& id,
                                    double* reals);

// printf's %.8e as a reader of its layout: its straight conversion, not
// the general one of scientific_digits<8>.
[[gnu::always_inline]] inline const char* printf_digits_reader(const char* s, uint64_t negative,
                                                               uint64_t faults, double& value) {
    return printf_digits(s, negative, faults != 0, value);
}

template <int... F, int... K>
constexpr std::array<ColumnsLoop, sizeof...(F) + 1 + sizeof...(K)> columns_loops(
    std::integer_sequence<int, F...>, std::integer_sequence<int, K...>) {
    return {&read_columns_in_layout<&fixed_digits<kMaxFixedDecimals - F>>...,
            &read_columns_in_layout<&single_digit_decimal>,
            &read_columns_in_layout<&scientific_digits<K + 1>>...};
}
// By layout + kMaxFixedDecimals, as kLayoutLoops.
constexpr auto kColumnsLoops = [] {
    auto loops = columns_loops(std::make_integer_sequence<int, kMaxFixedDecimals>(),
                               std::make_integer_sequence<int, kMaxExactDigits - 1>());
    loops[kMaxFixedDecimals + kPrintfDecimals] = &read_columns_in_layout<&printf_digits_reader>;
    return loops;
}();

// Column `column` of a line the careful way, from q, the end of the value
// before (or, for column 1, the first value's first byte): the separation as
// the line's general reader takes it, then the value by its slot, a real's
// layout learnt into `form`. The end of the value, or nullptr for a null
// value, the line's end, or a value that is no number of its kind.
[[gnu::noinline]] const char* read_column(const char* q, const char* end, int column, int slot,
                                          int64_t& id, double* reals, RecordForm& form) {
    const char* t = q;
    if (column > 1) {
        t = skip_blanks(t, end);
        if (t < end && *t == ',') t = skip_blanks(t + 1, end);
    }
    if (t >= end || *t == ',' || *t == '\n' || *t == '\r') return nullptr;
    if (slot == kPassedColumn) return value_end_in_lines(t, end);
    if (slot == kIdColumn) return column_id(t, end, id);
    const char* const text_end = value_end_in_lines(t, end);
    if (text_end == nullptr) return nullptr;
    // Right-aligned columns are told by a real behind two blanks or more; a
    // negative one behind one blank keeps the gap it fits, and so does the
    // first column, which stands behind none.
    int gap = column > 1 ? right_aligned_gap(q) : form.gap;
    if (gap == 0 && form.gap > 0 && *t == '-' && t + 1 == q + form.gap && skip_blanks(q, t) == t) {
        gap = form.gap;
    }
    form = RecordForm{static_cast<int8_t>(layout_at(t)), static_cast<int8_t>(gap), true};
    double fast;
    if (fast_real(t, fast) == text_end) {
        reals[slot] = fast;
        return text_end;
    }
    if (parse_real(std::string_view(t, static_cast<size_t>(text_end - t)), reals[slot]) !=
        ReadStatus::Ok) {
        return nullptr;
    }
    return text_end;
}

}  // namespace

const char* scan_columns(const char* p, const char* end, const int8_t* slots, int columns,
                         int64_t& id, double reals[kColumnRealSlots], RecordForm& form) {
    // An id first, as most catalogues have it, read inline (p lies before
    // `end`; a comma or line end there is no id and declines).
    const char* q = slots[1] == kIdColumn ? column_id(p, end, id)
                                          : read_column(p, end, 1, slots[1], id, reals, form);
    if (q == nullptr) return nullptr;
    // The byte after the first value parts the values, as in scan_record; a
    // line end there leaves too few values on the line.
    const char separator = *q;
    if (columns > 1 && (separator == '\n' || separator == '\r')) return nullptr;
    int column = 2;
    while (column <= columns) {
        if (form.known) {
            const ColumnsRead read =
                kColumnsLoops[static_cast<size_t>(form.layout + kMaxFixedDecimals)](
                    q, end, separator, form.gap, column, slots, columns, id, reals);
            q = read.end;
            column = read.next;
            if (column > columns) break;
            if (read.gap != 0) {
                form.gap = static_cast<int8_t>(read.gap);
                continue;
            }
        }
        // The column the loop stopped at (or, before a real was seen, each
        // in turn) the careful way; its layout, if a real's, is the loop's next.
        q = read_column(q, end, column, slots[column], id, reals, form);
        if (q == nullptr) return nullptr;
        ++column;
    }
    return q < end ? q : nullptr;
}
