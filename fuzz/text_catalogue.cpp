// The one-pass text reader over arbitrary bytes, against a line-by-line
// reading spelled out from its rules (one line a record, comments, blank
// lines, the first line that is no record and holds a word passed over as a
// header, values
// by the classic grammar). The first input byte chooses the layout, the
// second the buffer sizes; the rest is the file.
#include "io/text_catalogue.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fuzz_support.h"
#include "io/byte_stream.h"

namespace {

// What the reference reading of a text comes to. When reference() returns, exactly one of three
// holds: ok is true, no_particles is true, or error_line is not 0. The vectors may hold records
// read before an error, so they count as the expected result only with ok.
struct Expected {
    bool ok = false;
    bool no_particles = false;
    int64_t error_line = 0;
    int64_t header_line = 0;
    std::vector<double> mass, x, y, z;
    std::vector<int64_t> id;
};

// Reads an optional sign and decimal digits in 128 bits, so the range check can come after the
// whole number is known. An empty text or a sign alone is refused, and value is written only on
// success.
bool reference_integer64(std::string_view t, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && fuzz::sign(t[i])) negative = t[i++] == '-';
    if (i == t.size()) return false;
    __int128 magnitude = 0;
    for (; i < t.size(); ++i) {
        if (!fuzz::digit(t[i])) return false;
        magnitude = magnitude * 10 + (t[i] - '0');
        // Capping at 2^64 keeps the next multiplication by 10 well inside 128 bits however many
        // digits follow. The cap lies outside the 64-bit range with either sign, so a capped
        // number is still refused below.
        if (magnitude > (static_cast<__int128>(1) << 64))
            magnitude = static_cast<__int128>(1) << 64;
    }
    const __int128 v = negative ? -magnitude : magnitude;
    // The negation was done in 128 bits, so -9223372036854775808 passes while 9223372036854775808,
    // one above the largest value, does not.
    if (v < INT64_MIN || v > INT64_MAX) return false;
    value = static_cast<int64_t>(v);
    return true;
}

// The line's first `needed` values, false when it has not that many or a
// comma stands where no value may be separated by it.
bool values_of(std::string_view line, int needed, std::vector<std::string_view>& values) {
    // The values are views into the line and live only as long as its text. Reading stops after
    // `needed` of them, so whatever follows on the line is never looked at.
    values.clear();
    size_t i = 0;
    while (static_cast<int>(values.size()) < needed) {
        int commas = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) {
            commas += line[i] == ',';
            ++i;
        }
        // No comma may come before the first value and at most one between two values: "1 , 2"
        // passes, ",1" and "1,,2" do not.
        if (values.empty() ? commas > 0 : commas > 1) return false;
        if (i == line.size()) return false;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
        values.push_back(line.substr(start, i - start));
    }
    return true;
}

// Whether one of the line's first `needed` values (commas and blanks between
// them however many) is no real of the grammar: a header's word.
bool has_word(std::string_view line, int needed) {
    // Separators are taken more loosely than in values_of, so a line refused there for its commas,
    // such as "m,,x", can still be a header. A line of good numbers that is merely too short has
    // no word and stays an error.
    size_t i = 0;
    for (int k = 0; k < needed; ++k) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) ++i;
        if (i == line.size()) return false;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
        double value = 0;
        if (fuzz::reference_real(line.substr(start, i - start), value) != ReadStatus::Ok) {
            return true;
        }
    }
    return false;
}

Expected reference(std::string_view text, const TextLayout& layout) {
    Expected e;
    int64_t number = 0;
    bool first = true;
    size_t start = 0;
    std::vector<std::string_view> values;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? text.size() - start : lf - start);
        // A carriage return is dropped only in front of a line feed. On a last line without a line
        // feed it stays, and since it is no separator it becomes part of a value.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Blank and comment lines are counted too, so the numbers are places in the file and not
        // record numbers.
        ++number;
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        const size_t first_char = line.find_first_not_of(" \t");
        if (first_char == std::string_view::npos || line[first_char] == '#') continue;
        bool good = values_of(line, layout.needed, values);
        double mass = 0, x = 0, y = 0, z = 0;
        int64_t id = 0;
        if (good) {
            // Columns are numbered from 1, hence the subtraction. Each must be at most
            // layout.needed, the number of values that values_of has just collected. A layout with
            // id 0 has no id column and skips the integer.
            good = fuzz::reference_real(values[static_cast<size_t>(layout.mass - 1)], mass) ==
                       ReadStatus::Ok &&
                   fuzz::reference_real(values[static_cast<size_t>(layout.x - 1)], x) ==
                       ReadStatus::Ok &&
                   fuzz::reference_real(values[static_cast<size_t>(layout.y - 1)], y) ==
                       ReadStatus::Ok &&
                   fuzz::reference_real(values[static_cast<size_t>(layout.z - 1)], z) ==
                       ReadStatus::Ok &&
                   (layout.id == 0 ||
                    reference_integer64(values[static_cast<size_t>(layout.id - 1)], id));
        }
        if (!good) {
            if (first && has_word(line, layout.needed)) {
                first = false;
                e.header_line = number;
                continue;
            }
            e.error_line = number;
            return e;
        }
        first = false;
        e.mass.push_back(mass);
        e.x.push_back(x);
        e.y.push_back(y);
        e.z.push_back(z);
        if (layout.id != 0) e.id.push_back(id);
    }
    // A header with no record after it is an error at the header's own line; a text of nothing but
    // blank lines and comments has no particles.
    if (e.mass.empty()) {
        if (e.header_line != 0) {
            e.error_line = e.header_line;
        } else {
            e.no_particles = true;
        }
        return e;
    }
    e.ok = true;
    return e;
}

// Remainders 1 to 5 choose a layout of their own; 0, 6 and 7 keep the default one.
TextLayout layout_of(uint8_t selector) {
    TextLayout l;
    switch (selector % 8) {
        case 1:
            l = {0, 1, 2, 3, 4, 4};
            break;
        case 2:
            l = {3, 1, 2, 5, 4, 5};
            break;
        case 3:
            l = {0, 2, 1, 3, 7, 7};
            break;
        case 4:
            l = {1, 2, 4, 5, 9, 9};
            break;
        case 5:
            l = {0, 3, 4, 5, 6, 6};
            break;
        default:
            break;
    }
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const TextLayout layout = layout_of(data[0]);
    // The whole second byte picks the line buffer and its upper four bits the input buffer.
    const size_t line_buffer = fuzz::pick_buffer_bytes(data[1]);
    const size_t input_buffer = fuzz::pick_buffer_bytes(static_cast<uint8_t>(data[1] >> 4));
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    // The decoders have a target of their own; here the bytes are text.
    for (const std::string_view magic :
         {std::string_view("\x1f\x8b"), std::string_view("\x28\xb5\x2f\xfd"),
          std::string_view("\xfd\x37\x7a\x58\x5a\x00", 6), std::string_view("\x89HDF\r\n\x1a\n")}) {
        // The explicit length 6 above keeps that signature's closing zero byte, which a view made
        // from the bare literal would lose. A text shorter than a signature simply does not match
        // it.
        if (text.substr(0, magic.size()) == magic) return 0;
    }
    // The reference sees the whole text at once and knows no buffers, so a result that depends on
    // where a buffer ends shows up as a difference.
    const Expected expected = reference(text, layout);

    const int fd = fuzz::memory_file(text);
    ByteStream stream;
    attach_byte_stream(stream, fd, true, "fuzz", input_buffer);
    ParticleSet set;
    ReadReport report;
    try {
        read_text_catalogue(stream, layout, set, report, line_buffer);
    } catch (const StarprofileError& error) {
        close_byte_stream(stream);
        const Error& e = error.error();
        FUZZ_CHECK(!expected.ok, "error \"%s\" where %zu records were expected (buffers %zu, %zu)",
                   error.what(), expected.mass.size(), line_buffer, input_buffer);
        if (expected.no_particles) {
            FUZZ_CHECK(e.kind == ErrorKind::NoParticles, "\"%s\" where no particles expected",
                       error.what());
        } else {
            // The place must match as a whole string, so an error reported one line off fails as
            // well.
            const std::string place = "line " + std::to_string(expected.error_line);
            FUZZ_CHECK(e.kind == ErrorKind::Catalogue && e.place == place,
                       "\"%s\" where an error at %s was expected", error.what(), place.c_str());
        }
        return 0;
    }
    close_byte_stream(stream);
    FUZZ_CHECK(expected.ok, "read %lld records where the rules give an error at line %lld",
               static_cast<long long>(set.count), static_cast<long long>(expected.error_line));
    // The counts are compared before the loop below uses the expected size to index the set's
    // arrays.
    FUZZ_CHECK(set.count == static_cast<int64_t>(expected.mass.size()),
               "%lld records, expected %zu", static_cast<long long>(set.count),
               expected.mass.size());
    FUZZ_CHECK(report.header_line == expected.header_line, "header at line %lld, expected %lld",
               static_cast<long long>(report.header_line),
               static_cast<long long>(expected.header_line));
    for (size_t i = 0; i < expected.mass.size(); ++i) {
        FUZZ_CHECK(fuzz::same_real(set.mass[i], expected.mass[i]) &&
                       fuzz::same_real(set.x[i], expected.x[i]) &&
                       fuzz::same_real(set.y[i], expected.y[i]) &&
                       fuzz::same_real(set.z[i], expected.z[i]),
                   "record %zu: values differ from the rules", i + 1);
    }
    // Without an id column the expected vector is empty, so the set must hold no ids either.
    FUZZ_CHECK(set.id64 == expected.id, "ids differ from the rules");
    return 0;
}
