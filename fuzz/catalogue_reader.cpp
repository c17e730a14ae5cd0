// The catalogue reader over arbitrary file contents: the counting pass against
// a plain line counter, and the record reader (its one-line fast path and the
// general list read, each with its own buffer size) against each other and
// against the spelled-out list read. The first two input bytes choose the
// buffer sizes; the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "io/catalogue.h"
#include "io/free_format_input.h"
#include "io/text_source.h"

namespace {

// A line is the bytes before its LF (less the CR of a CR LF), or a last
// piece without LF; it counts when its first 1024 characters hold a
// character other than a space.
int64_t plain_line_count(std::string_view text) {
    int64_t counted = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf;
        if (lf == std::string_view::npos) {
            end = text.size();
        } else if (end > start && text[end - 1] == '\r') {
            --end;
        }
        const std::string_view line = text.substr(start, end - start).substr(0, 1024);
        if (line.find_first_not_of(' ') != std::string_view::npos) ++counted;
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return counted;
}

constexpr ValueKind kRecordKinds[9] = {ValueKind::Integer, ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real};

std::string filename_field(const std::string& path) {
    std::string field = path;
    field.resize(256, ' ');
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count_buffer = fuzz::pick_buffer_bytes(data[0]);
    const size_t record_buffer = fuzz::pick_buffer_bytes(data[1]);
    const size_t general_buffer = fuzz::pick_buffer_bytes(static_cast<uint8_t>(data[0] >> 4));
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    const int fd = fuzz::memory_file(text);
    const std::string path = fuzz::memory_file_path(fd);
    const std::string field = filename_field(path);

    const int32_t counted =
        count_particle_lines_up_to(field, std::numeric_limits<int32_t>::max(), count_buffer);
    const int64_t expected_count = plain_line_count(text);
    FUZZ_CHECK(counted == expected_count, "counted %d lines, expected %lld (buffer %zu)", counted,
               static_cast<long long>(expected_count), count_buffer);

    TextSource fast;
    TextSource general;
    FUZZ_CHECK(open_text_source(fast, path.c_str(), record_buffer), "cannot open %s", path.c_str());
    FUZZ_CHECK(open_text_source(general, path.c_str(), general_buffer), "cannot open %s",
               path.c_str());
    size_t reference_pos = 0;
    RecordForm form;
    for (int32_t record = 1; record <= counted; ++record) {
        int32_t fast_id = 0;
        double fast_reals[8] = {};
        const ReadStatus fast_status = read_particle_record(fast, fast_id, fast_reals, form);

        int32_t general_id = 0;
        double general_reals[8] = {};
        const ReadStatus general_status =
            read_values(general, kRecordKinds, 9, &general_id, general_reals);

        int32_t reference_id = 0;
        double reference_reals[8] = {};
        const ReadStatus reference_status = fuzz::reference_read(text, reference_pos, kRecordKinds,
                                                                 9, &reference_id, reference_reals);

        FUZZ_CHECK(fast_status == general_status,
                   "record %d: read_particle_record %d, read_values %d (buffers %zu, %zu)", record,
                   static_cast<int>(fast_status), static_cast<int>(general_status), record_buffer,
                   general_buffer);
        FUZZ_CHECK(general_status == reference_status,
                   "record %d: read_values %d, the rules give %d (buffer %zu)", record,
                   static_cast<int>(general_status), static_cast<int>(reference_status),
                   general_buffer);
        if (fast_status != ReadStatus::Ok) break;
        FUZZ_CHECK(fast_id == general_id && general_id == reference_id,
                   "record %d: id %d / %d / %d", record, fast_id, general_id, reference_id);
        for (int k = 0; k < 8; ++k) {
            FUZZ_CHECK(fuzz::bits_of(fast_reals[k]) == fuzz::bits_of(general_reals[k]),
                       "record %d value %d: %a fast, %a general", record, k + 2, fast_reals[k],
                       general_reals[k]);
            FUZZ_CHECK(fuzz::same_real(general_reals[k], reference_reals[k]),
                       "record %d value %d: %a read, %a by the rules", record, k + 2,
                       general_reals[k], reference_reals[k]);
        }
        // Both readers stand at the start of the same line: the one after
        // the record's last value.
        const uint64_t fast_offset = text_offset(fast);
        const uint64_t general_offset = text_offset(general);
        FUZZ_CHECK(fast_offset == general_offset && general_offset == reference_pos,
                   "record %d: next line at %llu / %llu / %zu", record,
                   static_cast<unsigned long long>(fast_offset),
                   static_cast<unsigned long long>(general_offset), reference_pos);
    }
    close_text_source(fast);
    close_text_source(general);
    ::close(fd);
    return 0;
}
