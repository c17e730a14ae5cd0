// read_text_file: a regular file's text catalogue in chunks on threads
// (text_catalogue.h), on the same lines and line grammar as the one-pass
// reader.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "io/byte_source.h"
#include "io/file_state.h"
#include "io/hdf5_signature.h"
#include "io/line_cursor.h"
#include "io/separators.h"
#include "io/text_catalogue.h"

namespace {

// What the first pass finds in the lines that start in one chunk.
struct ChunkCount {
    int64_t lines = 0;
    int64_t candidates = 0;              // neither blank nor a comment
    uint64_t first_line = 0;             // where the first line starts (lines > 0)
    uint64_t first_candidate = 0;        // where the first candidate starts
    int64_t lines_before_candidate = 0;  // the chunk's lines before it
};

// Where the second pass puts a chunk's records, and what it must find.
struct ChunkPlan {
    uint64_t stop = 0;
    ChunkCount count;
    int64_t line_base = 0;    // lines of the file before the chunk
    int64_t record_base = 0;  // records of the file before the chunk
    int64_t records = 0;      // the chunk's records
};

struct RecordArrays {
    double* mass = nullptr;
    double* x = nullptr;
    double* y = nullptr;
    double* z = nullptr;
    int64_t* id = nullptr;  // no id column: null
};

// What the reading of one file shares among its threads.
struct TextFile {
    int fd = -1;
    uint64_t size = 0;
    std::string subject;
    RecordGrammar grammar;
    size_t buffer_bytes = 0;
    size_t line_limit = 0;
};

// Counts the lines that start in [start, stop), and those of them that are
// neither blank nor a comment, as the line grammar tells them apart.
ChunkCount count_chunk(const TextFile& file, uint64_t start, uint64_t stop) {
    ChunkCount count;
    if (start >= stop || start >= file.size) return count;
    // The byte before the chunk tells whether a line starts at its first byte.
    const uint64_t from = start > 0 ? start - 1 : 0;
    ByteSource source;
    open_file_range(source, file.fd, from, file.size, file.buffer_bytes, file.subject);
    LineCursor cursor;
    start_lines(cursor, source, from, file.line_limit, stop);
    if (start > 0 && !skip_rest_of_line(cursor)) return count;
    Line line;
    while (next_line(cursor, line)) {
        if (count.lines == 0) count.first_line = line.start;
        ++count.lines;
        const char* p = skip_blanks(line.begin, line.end);
        if (p == line.end || *p == '#') continue;
        if (count.candidates == 0) {
            count.first_candidate = line.start;
            count.lines_before_candidate = count.lines - 1;
        }
        ++count.candidates;
    }
    return count;
}

// Whether the line at `offset` (the file's first that is neither blank nor a
// comment) is a header; notes it when it is.
bool header_at(const TextFile& file, uint64_t offset, int64_t number, ReadReport& report) {
    ByteSource source;
    open_file_range(source, file.fd, offset, file.size, file.buffer_bytes, file.subject);
    LineCursor cursor;
    start_lines(cursor, source, offset, file.line_limit);
    Line line;
    if (!next_line(cursor, line)) fail_catalogue_changed(file.subject);
    TextRecord record;
    LineFault fault;
    RecordForm form;
    const LineKind kind = read_text_line(line, file.grammar, record, fault, form);
    if (kind == LineKind::Record || !reads_as_header(line, kind, file.grammar)) return false;
    note_header(report, file.subject, number,
                std::string_view(line.begin, static_cast<size_t>(line.end - line.begin)));
    return true;
}

// Parses the lines of one chunk into its slice of `out`; a line that is not
// a record (but the header at `header_offset`) throws its failure, as the
// one-pass reader words it.
void parse_chunk(const TextFile& file, const ChunkPlan& plan, uint64_t header_offset,
                 const RecordArrays& out) {
    if (plan.count.lines == 0) return;
    ByteSource source;
    open_file_range(source, file.fd, plan.count.first_line, file.size, file.buffer_bytes,
                    file.subject);
    LineCursor cursor;
    start_lines(cursor, source, plan.count.first_line, file.line_limit, plan.stop);
    Line line;
    TextRecord record;
    LineFault fault;
    RecordForm form;
    int64_t stored = 0;
    for (;;) {
        LineKind kind = LineKind::Record;
        if (!take_record_line(cursor, file.grammar, record, form)) {
            if (!next_line(cursor, line)) break;
            kind = read_text_line(line, file.grammar, record, fault, form);
        }
        if (kind == LineKind::Record) {
            // The first pass counted these lines: more records is another file.
            if (stored == plan.records) fail_catalogue_changed(file.subject);
            const auto i = static_cast<size_t>(plan.record_base + stored);
            out.mass[i] = record.mass;
            out.x[i] = record.x;
            out.y[i] = record.y;
            out.z[i] = record.z;
            if (out.id != nullptr) out.id[i] = record.id;
            ++stored;
        } else if (kind != LineKind::Blank && kind != LineKind::Comment &&
                   line.start != header_offset) {
            fail_text_line(file.subject, plan.line_base + line.number, kind, fault, file.grammar,
                           line);
        }
    }
    if (stored != plan.records || cursor.lines != plan.count.lines) {
        fail_catalogue_changed(file.subject);
    }
}

// The first pass: each chunk's count, then where its lines and records go.
// Returns the header's offset (UINT64_MAX: none) and the count of records.
uint64_t plan_chunks(const TextFile& file, int threads, uint64_t min_chunk_bytes,
                     std::vector<ChunkPlan>& plans, int64_t& records, ReadReport& report) {
    const std::vector<uint64_t> starts = text_chunk_starts(file.size, threads, min_chunk_bytes);
    const size_t chunks = starts.size();
    plans.assign(chunks, ChunkPlan{});
    parallel_tasks(chunks, threads, [&](size_t c) {
        plans[c].stop = c + 1 < chunks ? starts[c + 1] : file.size;
        plans[c].count = count_chunk(file, starts[c], plans[c].stop);
    });
    uint64_t header_offset = UINT64_MAX;
    int64_t lines = 0, candidates = 0;
    records = 0;
    for (ChunkPlan& plan : plans) {
        plan.records = plan.count.candidates;
        if (candidates == 0 && plan.count.candidates > 0 &&
            header_at(file, plan.count.first_candidate,
                      lines + plan.count.lines_before_candidate + 1, report)) {
            header_offset = plan.count.first_candidate;
            --plan.records;
        }
        plan.line_base = lines;
        plan.record_base = records;
        lines += plan.count.lines;
        candidates += plan.count.candidates;
        records += plan.records;
    }
    return header_offset;
}

// Reserves the set's arrays at `records` entries on the threads: bringing
// in their pages is the most of their reservation.
RecordArrays reserve_text_arrays(ParticleSet& set, int64_t records, bool with_id, int threads) {
    const auto n = static_cast<size_t>(records);
    const RealArray reals[4] = {{&set.mass, "text catalogue (mass)"},
                                {&set.x, "text catalogue (x)"},
                                {&set.y, "text catalogue (y)"},
                                {&set.z, "text catalogue (z)"}};
    reserve_reals_together(reals, n, threads);
    if (with_id) set.id64 = reserve_integers64_on_threads(n, "text catalogue (id)", threads);
    set.count = records;
    return {set.mass.data(), set.x.data(), set.y.data(), set.z.data(),
            with_id ? set.id64.data() : nullptr};
}

// read_text_file but for the check that the file stayed as it was.
void read_chunks(const TextFile& file, int threads, uint64_t min_chunk_bytes, ParticleSet& set,
                 ReadReport& report) {
    if (file.size >= sizeof kHdf5Signature) {
        unsigned char first[sizeof kHdf5Signature];
        if (read_file_at(file.fd, 0, reinterpret_cast<char*>(first), sizeof first, file.subject) !=
            sizeof first) {
            fail_catalogue_changed(file.subject);
        }
        if (starts_with_hdf5_signature(first, sizeof first)) {
            fail_hdf5_in_text(file.subject, StreamFormat::Plain);
        }
    }
    std::vector<ChunkPlan> plans;
    int64_t records = 0;
    const uint64_t header_offset =
        plan_chunks(file, threads, min_chunk_bytes, plans, records, report);
    if (records == 0) fail_without_records(file.subject, report);
    const bool with_id = keeps_ids(file.grammar.layout);
    const RecordArrays out = reserve_text_arrays(set, records, with_id, threads);
    parallel_tasks(plans.size(), threads,
                   [&](size_t c) { parse_chunk(file, plans[c], header_offset, out); });
    const uint64_t workers =
        std::min<uint64_t>(plans.size(), static_cast<uint64_t>(std::max(threads, 1)));
    report.final_bytes = static_cast<uint64_t>(records) * (with_id ? 5 : 4) * 8;
    report.peak_bytes = report.final_bytes + workers * file.buffer_bytes;
}

}  // namespace

std::vector<uint64_t> text_chunk_starts(uint64_t size, int threads, uint64_t min_chunk_bytes) {
    const uint64_t most = static_cast<uint64_t>(std::max(threads, 1)) * kTextChunksPerThread;
    const uint64_t wanted =
        min_chunk_bytes > 0 ? size / min_chunk_bytes + (size % min_chunk_bytes != 0) : most;
    const uint64_t parts = std::clamp<uint64_t>(wanted, 1, most);
    std::vector<uint64_t> starts(static_cast<size_t>(parts));
    for (uint64_t c = 0; c < parts; ++c) starts[c] = size / parts * c + std::min(c, size % parts);
    return starts;
}

void read_text_file(int fd, uint64_t size, const std::string& subject, const TextLayout& layout,
                    int threads, ParticleSet& set, ReadReport& report, uint64_t min_chunk_bytes,
                    size_t buffer_bytes) {
    set = ParticleSet{};
    TextFile file;
    file.fd = fd;
    file.size = size;
    file.subject = subject;
    file.grammar = record_grammar(layout);
    file.buffer_bytes = std::max(buffer_bytes, sizeof kHdf5Signature);
    file.line_limit = text_line_limit(layout);
    FileState before;
    if (!file_state_of(fd, before)) fail_catalogue_changed(subject);
    // A file that changed while it was read is refused, whatever else its
    // bytes made of the reading.
    auto unchanged = [&] {
        return file_unchanged(fd, before) && static_cast<uint64_t>(before.size) == size;
    };
    try {
        read_chunks(file, threads, min_chunk_bytes, set, report);
        if (!unchanged()) fail_catalogue_changed(subject);
    } catch (const StarprofileError&) {
        set = ParticleSet{};
        if (!unchanged()) fail_catalogue_changed(subject);
        throw;
    } catch (...) {
        set = ParticleSet{};
        throw;
    }
}
