#include "io/general_path.h"

#include <exception>
#include <string>

#include "base/error.h"
#include "io/value_grammar.h"

namespace {

// Makes at least one unread byte available; false at the end of data.
inline bool fill(TextSource& source) {
    if (source.pos < source.end) return true;
    size_t keep_from = source.end;
    return refill_text_source(source, keep_from) > 0;
}

// Makes the byte after source.pos available too (to tell a CR LF line end
// from a CR inside a value); false when the data ends before it.
bool fill_two(TextSource& source) {
    while (source.end - source.pos < 2) {
        size_t keep_from = source.pos;
        if (refill_text_source(source, keep_from) == 0) return false;
    }
    return true;
}

}  // namespace

ReadStatus skip_to_value(TextSource& source, bool first_value, ValueKind kind) {
    bool comma_seen = first_value;
    for (;;) {
        if (!fill(source)) return ReadStatus::EndOfFile;
        const char* data = source.data;
        size_t i = source.pos;
        while (i < source.end && (is_blank(data[i]) || data[i] == '\n')) ++i;
        source.pos = i;
        if (i == source.end) continue;
        const char c = data[i];
        if (c == ',') {
            // Two commas, or one before the first value, would be a null
            // value, which this reader does not accept.
            if (comma_seen) return bad_value(kind);
            comma_seen = true;
            ++source.pos;
            continue;
        }
        if (c == '\r') {
            if (!fill_two(source)) return ReadStatus::Ok;  // a CR ending the data is a value byte
            if (source.data[source.pos + 1] == '\n') {
                source.pos += 2;
                continue;
            }
        }
        return ReadStatus::Ok;
    }
}

namespace {

// Appends to the text of a value that outgrew the buffer; such a value is the
// one thing held whole, so memory decides how long it may be.
void set_aside(std::string& side, const char* data, size_t length) {
    try {
        side.append(data, length);
    } catch (const std::exception&) {
        throw_allocation_failure("reading a value longer than the read buffer",
                                 static_cast<uint64_t>(side.size()) + length);
    }
}

}  // namespace

std::string_view take_value_text(TextSource& source, std::string& side) {
    side.clear();
    bool spilled = false;
    size_t start = source.pos;
    size_t i = source.pos;
    for (;;) {
        const char* data = source.data;
        bool complete = false;
        while (i < source.end) {
            const char c = data[i];
            if (is_separator_or_line_feed(c)) {
                complete = true;
                break;
            }
            if (c == '\r') {
                if (i + 1 == source.end) break;  // its line feed may follow
                if (data[i + 1] == '\n') {
                    complete = true;
                    break;
                }
            }
            ++i;
        }
        if (complete) break;
        if (source.end - start >= source.capacity) {
            set_aside(side, data + start, i - start);
            spilled = true;
            start = i;
        }
        size_t keep_from = start;
        source.pos = start;
        const size_t scanned = i - start;
        const size_t got = refill_text_source(source, keep_from);
        start = keep_from;
        i = start + scanned;
        if (got == 0) {
            i = source.end;  // the data ends inside the value (a last CR included)
            break;
        }
    }
    source.pos = i;
    const char* data = source.data;
    if (!spilled) return std::string_view(data + start, i - start);
    set_aside(side, data + start, i - start);
    return side;
}

void discard_rest_of_line(TextSource& source) {
    pass_line(source, [](const char*, size_t) {});
}
