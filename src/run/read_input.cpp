#include "run/read_input.h"

#include <algorithm>

#include "base/error.h"
#include "io/catalogue.h"
#include "io/free_format_input.h"
#include "io/text_source.h"

namespace {

constexpr std::string_view kStandardInputName = "-";
constexpr const char* kStandardInputPath = "/dev/stdin";

// The file offset of the next byte the reader will take.
uint64_t offset_of(const TextSource& source) {
    return source.bytes_read - static_cast<uint64_t>(source.end - source.pos);
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The line for a message: printable ASCII kept, every other byte a '?', cut
// at the limit.
std::string shown_text(std::string_view line) {
    std::string text;
    for (const char c : line.substr(0, kRecordTextLimit)) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    if (line.size() > kRecordTextLimit) text += "...";
    return text;
}

}  // namespace

RecordLine locate_record_line(std::string_view path, int64_t record) {
    RecordLine found;
    const std::string file(path);
    TextSource source;
    if (!open_text_source(source, file.c_str())) return found;
    for (int64_t i = 1; i < record; ++i) {
        int32_t id = 0;
        double reals[8];
        if (read_particle_record(source, id, reals) != ReadStatus::Ok) {
            close_text_source(source);
            return found;
        }
    }
    const uint64_t start = offset_of(source);
    std::string line;
    bool have_line = false;
    uint64_t line_start = start;
    while (read_line_prefix(source, line, kRecordTextLimit + 1)) {
        if (!is_blank_line(line)) {
            have_line = true;
            break;
        }
        line_start = offset_of(source);
    }
    close_text_source(source);
    if (!have_line) return found;

    // The line number: the line ends before the line's first byte, plus one.
    TextSource counter;
    if (!open_text_source(counter, file.c_str())) return found;
    int64_t line_ends = 0;
    uint64_t seen = 0;
    while (seen < line_start) {
        if (counter.pos == counter.end) {
            size_t keep_from = counter.end;
            if (refill_text_source(counter, keep_from) == 0) break;
        }
        const char* data = counter.buffer.data() + counter.pos;
        const size_t available = counter.end - counter.pos;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(available, line_start - seen));
        line_ends += std::count(data, data + take, '\n');
        counter.pos += take;
        seen += take;
    }
    close_text_source(counter);
    found.found = true;
    found.line = line_ends + 1;
    found.text = shown_text(line);
    return found;
}

void read_input_catalogue(const std::string& path, ParticleSet& set) {
    const std::string opened = path == kStandardInputName ? kStandardInputPath : path;
    try {
        read_catalogue(opened, set);
    } catch (const StarprofileError& failure) {
        Error error = failure.error();
        if (error.kind == ErrorKind::BadRecord && error.place.empty()) {
            const RecordLine where = locate_record_line(catalogue_path(opened), error.record);
            if (where.found) {
                error.place = "line " + std::to_string(where.line);
                error.detail += " in '" + where.text + "'";
            }
        }
        if (path == kStandardInputName && error.subject == kStandardInputPath) {
            error.subject = "standard input";
        }
        throw_error(std::move(error));
    }
}
