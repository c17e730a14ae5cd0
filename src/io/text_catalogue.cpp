/*
 * Reads a text catalogue from a stream in one pass, with memory growing as records arrive because
 * their number is not known beforehand. Lines flow from the byte source through a cursor into
 * record blocks, which are gathered into the particle set once the input has ended. The source may
 * be fed by a decoding thread, which has to be stopped on success and failure alike. The report
 * collects the header and the byte counts along the way.
 */
#include "io/text_catalogue.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "io/byte_source.h"
#include "io/decode_ahead.h"
#include "io/hdf5_signature.h"
#include "io/line_cursor.h"
#include "io/record_blocks.h"

namespace {

// Reads every line of `source` into `blocks`.
void read_lines(ByteSource& source, StreamFormat format, const RecordGrammar& grammar,
                RecordBlocks& blocks, ReadReport& report) {
    LineCursor cursor;
    start_lines(cursor, source, 0, text_line_limit(grammar.layout));
    Line line;
    TextRecord record;
    LineFault fault;
    RecordForm form;
    bool first = true;
    for (;;) {
        // Tries the line as a record directly; a line it does not take goes to next_line and the
        // full grammar below, which tells blanks, comments, headers and failures apart.
        if (take_record_line(cursor, grammar, record, form)) {
            append_record(blocks, record);
            first = false;
            continue;
        }
        if (!next_line(cursor, line)) break;
        if (line.number == 1 && source.hdf5_start) fail_hdf5_in_text(source.subject, format);
        const LineKind kind = read_text_line(line, grammar, record, fault, form);
        if (kind == LineKind::Record) {
            append_record(blocks, record);
            first = false;
        } else if (kind == LineKind::Blank || kind == LineKind::Comment) {
            // `first` stays set here, so a header may still follow leading blank lines and
            // comments.
            continue;
        } else if (first && reads_as_header(line, kind, grammar)) {
            first = false;
            note_header(report, source.subject, line.number,
                        std::string_view(line.begin, static_cast<size_t>(line.end - line.begin)));
        } else {
            fail_text_line(source.subject, line.number, kind, fault, grammar, line);
        }
    }
}

}  // namespace

void fail_hdf5_in_text(const std::string& subject, StreamFormat format) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = subject;
    e.detail = format == StreamFormat::Plain
                   ? "an HDF5 file must be named as a regular file, not read from a pipe"
                   : "a compressed HDF5 file cannot be read; decompress it first";
    throw_error(std::move(e));
}

void read_text_catalogue(ByteStream& stream, const TextLayout& layout, ParticleSet& set,
                         ReadReport& report, size_t buffer_bytes, bool decode_ahead) {
    set = ParticleSet{};
    // Room for the first block to hold the HDF5 signature.
    buffer_bytes = std::max(buffer_bytes, sizeof kHdf5Signature);
    const RecordGrammar grammar = record_grammar(layout);
    RecordBlocks blocks;
    blocks.with_id = keeps_ids(layout);
    ByteSource source;
    // Declared outside the try so that the handler can stop it.
    DecodeAhead ahead;
    try {
        const bool ahead_started =
            decode_ahead && start_decode_ahead(ahead, stream, buffer_bytes, kBytePadding);
        open_stream_source(source, stream, buffer_bytes, ahead_started ? &ahead : nullptr);
        // Kept in a variable so that the same amount is taken off again once the source is
        // released, before the records are gathered.
        const uint64_t buffers = source_buffer_bytes(source) + stream.input.size();
        note_bytes(blocks, static_cast<int64_t>(buffers));
        read_lines(source, stream.format, grammar, blocks, report);
        stop_decode_ahead(ahead);
        source = ByteSource{};
        note_bytes(blocks, -static_cast<int64_t>(buffers));
    } catch (...) {
        stop_decode_ahead(ahead);
        throw;
    }
    if (blocks.count == 0) fail_without_records(stream.subject, report);
    gather_records(blocks, set);
    report.peak_bytes = blocks.peak_bytes;
    // Four reals, plus the id if kept, at 8 bytes each: 1000 records take 32000 bytes, or 40000
    // with ids.
    report.final_bytes = static_cast<uint64_t>(set.count) * (blocks.with_id ? 5 : 4) * 8;
}
