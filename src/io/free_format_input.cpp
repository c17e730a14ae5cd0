#include "io/free_format_input.h"

#include <cstring>
#include <string>

#include "io/general_path.h"
#include "io/record_fast_path.h"
#include "io/value_conversion.h"
#include "io/value_grammar.h"

namespace {

// Bytes that read_particle_record wants buffered ahead of a record before it
// scans it; a record line longer than this that meets the buffer's end is
// read by the general reader.
constexpr size_t kRecordLookahead = 4096;

constexpr ValueKind kRecordKinds[9] = {ValueKind::Integer, ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real};

}  // namespace

ReadStatus read_values(TextSource& source, const ValueKind* kinds, int count, int32_t* integers,
                       double* reals) {
    std::string side;
    int integer_index = 0;
    int real_index = 0;
    for (int v = 0; v < count; ++v) {
        // The flag for the first value makes a leading comma an error; before later values one
        // comma is allowed.
        ReadStatus status = skip_to_value(source, v == 0, kinds[v]);
        if (status != ReadStatus::Ok) return status;
        // The view points into the source's buffer or into side, so it must be converted before
        // the next value is sought, which may refill the buffer.
        const std::string_view text = take_value_text(source, side);
        if (kinds[v] == ValueKind::Integer) {
            // The two indexes advance separately: kinds Integer, Real, Real fill integers[0],
            // reals[0] and reals[1]. Values stored before a failure stay in the arrays.
            status = parse_integer(text, integers[integer_index++]);
        } else {
            status = parse_real(text, reals[real_index++]);
        }
        if (status != ReadStatus::Ok) return status;
    }
    discard_rest_of_line(source);
    return ReadStatus::Ok;
}

ReadStatus read_particle_record(TextSource& source, int32_t& id, double reals[8]) {
    RecordForm form;
    return read_particle_record(source, id, reals, form);
}

ReadStatus read_particle_record(TextSource& source, int32_t& id, double reals[8], RecordForm& form,
                                unsigned needed) {
    const size_t buffered = source.end - source.pos;
    if (buffered < kRecordLookahead && buffered < source.capacity && !source.at_eof) {
        size_t keep_from = source.pos;
        refill_text_source(source, keep_from);
    }
    const char* const data = source.data;
    const char* const end = data + source.end;
    const char* const after = scan_record(data + source.pos, end, id, reals, form, needed);
    if (after == nullptr) return read_values(source, kRecordKinds, 9, &id, reals);
    // The ninth value ends at a separator, an LF or a CR LF (whose LF is
    // buffered); the rest of its line goes.
    if (*after == '\n' || *after == '\r') {
        source.pos = static_cast<size_t>(after - data) + (*after == '\n' ? 1 : 2);
        return ReadStatus::Ok;
    }
    source.pos = static_cast<size_t>(after - data);
    discard_rest_of_line(source);
    return ReadStatus::Ok;
}
