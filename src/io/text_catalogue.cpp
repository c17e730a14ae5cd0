#include "io/text_catalogue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/arrays.h"
#include "base/error.h"

namespace {

constexpr char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";
constexpr size_t kHdf5SignatureBytes = 8;

enum class Role : uint8_t { None, Id, Mass, X, Y, Z };

const char* role_name(Role role) {
    switch (role) {
    case Role::Id:
        return "id";
    case Role::Mass:
        return "mass";
    case Role::X:
        return "x";
    case Role::Y:
        return "y";
    case Role::Z:
        return "z";
    case Role::None:
        break;
    }
    return "";
}

struct Record {
    double mass = 0.0, x = 0.0, y = 0.0, z = 0.0;
    int64_t id = 0;
};

enum class LineKind : uint8_t { Record, Blank, Comment, TooFewValues, NullValue, BadValue };

// What made a line other than a record.
struct LineFault {
    int column = 0;           // the column concerned, from 1
    int values_found = 0;     // TooFewValues: how many the line has
    std::string_view value;   // BadValue: its text
    ReadStatus status = ReadStatus::Ok;
};

// What a byte is to the splitting of a line into values.
enum ByteClass : uint8_t { kValueByte = 0, kBlankByte = 1, kCommaByte = 2 };

constexpr std::array<uint8_t, 256> kByteClasses = [] {
    std::array<uint8_t, 256> classes{};
    classes[static_cast<unsigned char>(' ')] = kBlankByte;
    classes[static_cast<unsigned char>('\t')] = kBlankByte;
    classes[static_cast<unsigned char>(',')] = kCommaByte;
    return classes;
}();

inline uint8_t byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

inline bool is_blank(char c) { return byte_class(c) == kBlankByte; }

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each byte of `word` equal to `byte`, and possibly of bytes
// above the first such one: the lowest bit set is exact.
inline uint64_t bytes_equal(uint64_t word, uint8_t byte) {
    const uint64_t v = word ^ (kOnes * byte);
    return (v - kOnes) & ~v & kHighBits;
}

// The end of the value starting at `p`: the first blank, tab or comma, or `end`.
// Eight bytes a step while they last; values of printed doubles are 10 to 25
// bytes long, and this scan is most of the reader's time after the conversion.
inline const char* value_end(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const uint64_t found =
                bytes_equal(word, ' ') | bytes_equal(word, '\t') | bytes_equal(word, ',');
            if (found != 0) return p + (std::countr_zero(found) >> 3);
            p += 8;
        }
    }
    while (p < end && byte_class(*p) == kValueByte) ++p;
    return p;
}

LineKind read_line(const char* p, const char* end, const Role* roles, int needed, Record& record,
                   LineFault& fault) {
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return LineKind::Blank;
    if (*p == '#') return LineKind::Comment;
    for (int column = 1; column <= needed; ++column) {
        if (column > 1) {
            while (p < end && is_blank(*p)) ++p;
            if (p < end && *p == ',') {
                ++p;
                while (p < end && is_blank(*p)) ++p;
                if (p < end && *p == ',') {
                    fault.column = column;
                    return LineKind::NullValue;
                }
            }
            if (p == end) {
                fault.column = column;
                fault.values_found = column - 1;
                return LineKind::TooFewValues;
            }
        } else if (*p == ',') {
            fault.column = 1;
            return LineKind::NullValue;
        }
        const char* start = p;
        p = value_end(p, end);
        const std::string_view text(start, static_cast<size_t>(p - start));
        ReadStatus status = ReadStatus::Ok;
        switch (roles[column]) {
        case Role::None:
            break;
        case Role::Id:
            status = parse_integer64(text, record.id);
            break;
        case Role::Mass:
            status = parse_real(text, record.mass);
            break;
        case Role::X:
            status = parse_real(text, record.x);
            break;
        case Role::Y:
            status = parse_real(text, record.y);
            break;
        case Role::Z:
            status = parse_real(text, record.z);
            break;
        }
        if (status != ReadStatus::Ok) {
            fault.column = column;
            fault.value = text;
            fault.status = status;
            return LineKind::BadValue;
        }
    }
    return LineKind::Record;
}

// The records read so far, in blocks that are never moved.
struct Block {
    std::unique_ptr<double[]> mass, x, y, z;
    std::unique_ptr<int64_t[]> id;
    size_t capacity = 0;
    size_t used = 0;
};

struct Blocks {
    std::vector<Block> list;
    bool with_id = false;
    int64_t count = 0;
    uint64_t bytes_alive = 0;
    uint64_t peak_bytes = 0;
};

void note_bytes(Blocks& blocks, int64_t change) {
    blocks.bytes_alive = static_cast<uint64_t>(static_cast<int64_t>(blocks.bytes_alive) + change);
    blocks.peak_bytes = std::max(blocks.peak_bytes, blocks.bytes_alive);
}

template <typename T>
std::unique_ptr<T[]> block_array(size_t entries) {
    T* data = new (std::nothrow) T[entries];
    if (data == nullptr) throw_allocation_failure("text catalogue block", entries * sizeof(T));
    return std::unique_ptr<T[]>(data);
}

void add_block(Blocks& blocks) {
    try {
        blocks.list.reserve(blocks.list.size() + 1);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("text catalogue block list", (blocks.list.size() + 1) * sizeof(Block));
    }
    const size_t capacity =
        blocks.list.empty() ? kFirstBlockEntries
                            : std::min(2 * blocks.list.back().capacity, kMaxBlockEntries);
    Block block;
    block.capacity = capacity;
    block.mass = block_array<double>(capacity);
    block.x = block_array<double>(capacity);
    block.y = block_array<double>(capacity);
    block.z = block_array<double>(capacity);
    if (blocks.with_id) block.id = block_array<int64_t>(capacity);
    blocks.list.push_back(std::move(block));
    note_bytes(blocks, static_cast<int64_t>(capacity * (blocks.with_id ? 5 : 4) * sizeof(double)));
}

void append(Blocks& blocks, const Record& record) {
    if (blocks.list.empty() || blocks.list.back().used == blocks.list.back().capacity) {
        add_block(blocks);
    }
    Block& block = blocks.list.back();
    const size_t i = block.used++;
    block.mass[i] = record.mass;
    block.x[i] = record.x;
    block.y[i] = record.y;
    block.z[i] = record.z;
    if (blocks.with_id) block.id[i] = record.id;
    ++blocks.count;
}

// Copies one column out of the blocks into its final array and frees it there.
template <typename T, typename Reserve>
std::vector<T> gather(Blocks& blocks, std::unique_ptr<T[]> Block::*column, Reserve reserve,
                      const char* place) {
    const size_t n = static_cast<size_t>(blocks.count);
    note_bytes(blocks, static_cast<int64_t>(n * sizeof(T)));
    std::vector<T> out = reserve(n, place);
    size_t at = 0;
    for (Block& block : blocks.list) {
        std::copy_n((block.*column).get(), block.used, out.data() + at);
        at += block.used;
        (block.*column).reset();
        note_bytes(blocks, -static_cast<int64_t>(block.capacity * sizeof(T)));
    }
    return out;
}

struct LineSource {
    ByteStream* stream = nullptr;
    std::vector<char> buffer;
    size_t pos = 0, end = 0;
    std::string joined;  // a line that runs over the end of the buffer
};

[[noreturn]] void fail_at_line(const ByteStream& stream, int64_t line, std::string detail) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = stream.subject;
    e.place = "line " + std::to_string(line);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

std::string fault_text(const LineFault& fault, LineKind kind, const Role* roles,
                       const TextLayout& layout, std::string_view line) {
    const std::string shown_line = quoted_text(line);
    switch (kind) {
    case LineKind::TooFewValues: {
        std::string text = std::to_string(fault.values_found) + " value" +
                           (fault.values_found == 1 ? "" : "s") + " where the layout needs " +
                           std::to_string(layout.needed);
        // Name the first mapped column beyond the end of the line.
        for (int c = fault.column; c <= layout.needed; ++c) {
            if (roles[c] != Role::None) {
                text += " (column " + std::to_string(c) + ", " + role_name(roles[c]) +
                        ", is beyond the end of the line)";
                break;
            }
        }
        return text + ": " + shown_line;
    }
    case LineKind::NullValue:
        return std::string(fault.column == 1 ? "a comma before the first value"
                                             : "an empty value (two commas in a row)") +
               " at column " + std::to_string(fault.column) + ": " + shown_line;
    case LineKind::BadValue: {
        std::string problem;
        if (fault.status == ReadStatus::IntegerOverflow) {
            problem = "integer outside the 64-bit range";
        } else {
            problem = std::string(read_status_text(fault.status));
        }
        return "column " + std::to_string(fault.column) + " (" + role_name(roles[fault.column]) +
               "): " + problem + " " + quoted_text(fault.value) + " in " + shown_line;
    }
    default:
        return shown_line;
    }
}

}  // namespace

TextLayout text_layout(const ColumnMap& columns) {
    if (columns.mass == 0 && columns.x == 0 && columns.y == 0 && columns.z == 0 &&
        columns.id == 0) {
        return TextLayout{};
    }
    TextLayout layout;
    layout.id = columns.id;
    layout.mass = columns.mass;
    layout.x = columns.x;
    layout.y = columns.y;
    layout.z = columns.z;
    layout.needed = std::max({columns.id, columns.mass, columns.x, columns.y, columns.z});
    return layout;
}

ReadStatus parse_integer64(std::string_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return ReadStatus::BadInteger;
    // The magnitude of INT64_MIN, which a negative value may reach.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return ReadStatus::BadInteger;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (kLimit - digit) / 10) {
            overflow = true;  // the digits still have to be checked
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (overflow || magnitude > (negative ? kLimit : kLimit - 1)) {
        return ReadStatus::IntegerOverflow;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return ReadStatus::Ok;
}

std::string quoted_text(std::string_view text) {
    bool cut = false;
    if (text.size() > kShownTextBytes) {
        size_t n = kShownTextBytes;
        // Back off to the start of a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
        text = text.substr(0, n);
        cut = true;
    }
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    out += '"';
    return out;
}

void read_text_catalogue(ByteStream& stream, const TextLayout& layout, ParticleSet& set,
                         ReadReport& report, size_t buffer_bytes) {
    set = ParticleSet{};
    std::vector<Role> roles(static_cast<size_t>(layout.needed) + 1, Role::None);
    roles[static_cast<size_t>(layout.mass)] = Role::Mass;
    roles[static_cast<size_t>(layout.x)] = Role::X;
    roles[static_cast<size_t>(layout.y)] = Role::Y;
    roles[static_cast<size_t>(layout.z)] = Role::Z;
    if (layout.id > 0) roles[static_cast<size_t>(layout.id)] = Role::Id;

    Blocks blocks;
    blocks.with_id = layout.id > 0;
    LineSource source;
    source.stream = &stream;
    if (buffer_bytes < kHdf5SignatureBytes) buffer_bytes = kHdf5SignatureBytes;
    try {
        source.buffer.resize(buffer_bytes);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("text catalogue buffer", buffer_bytes);
    }
    note_bytes(blocks, static_cast<int64_t>(buffer_bytes + stream.input.size()));

    int64_t line_number = 0;
    bool first_line = true;
    bool header_seen = false;
    Record record;
    LineFault fault;

    auto take_line = [&](const char* begin, const char* end) {
        ++line_number;
        const LineKind kind = read_line(begin, end, roles.data(), layout.needed, record, fault);
        if (kind == LineKind::Record) {
            append(blocks, record);
            first_line = false;
            return;
        }
        if (kind == LineKind::Blank || kind == LineKind::Comment) return;
        const std::string_view line(begin, static_cast<size_t>(end - begin));
        if (first_line) {
            first_line = false;
            header_seen = true;
            report.header_passed_over = true;
            report.header_line = line_number;
            report.header_text = std::string(line.substr(0, kShownTextBytes));
            report.notes.push_back(stream.subject + ": line " + std::to_string(line_number) +
                                   " is not a record and was passed over as a header: " +
                                   quoted_text(line));
            return;
        }
        fail_at_line(stream, line_number, fault_text(fault, kind, roles.data(), layout, line));
    };

    bool first_fill = true;
    for (;;) {
        const size_t got = read_byte_stream(stream, source.buffer.data(), source.buffer.size());
        if (got == 0) break;
        const char* p = source.buffer.data();
        const char* const end = p + got;
        if (first_fill) {
            first_fill = false;
            if (got >= kHdf5SignatureBytes &&
                std::memcmp(p, kHdf5Signature, kHdf5SignatureBytes) == 0) {
                Error e;
                e.kind = ErrorKind::Catalogue;
                e.subject = stream.subject;
                e.detail = stream.format == StreamFormat::Plain
                               ? "an HDF5 file must be named as a regular file, not read "
                                 "from a pipe"
                               : "a compressed HDF5 file cannot be read; decompress it first";
                throw_error(std::move(e));
            }
        }
        while (p < end) {
            const char* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (lf == nullptr) {
                try {
                    source.joined.append(p, static_cast<size_t>(end - p));
                } catch (const std::bad_alloc&) {
                    throw_allocation_failure("text catalogue line",
                                             source.joined.size() + static_cast<size_t>(end - p));
                }
                break;
            }
            const char* line_begin = p;
            const char* line_end = lf;
            if (!source.joined.empty()) {
                try {
                    source.joined.append(p, static_cast<size_t>(lf - p));
                } catch (const std::bad_alloc&) {
                    throw_allocation_failure("text catalogue line",
                                             source.joined.size() + static_cast<size_t>(lf - p));
                }
                line_begin = source.joined.data();
                line_end = line_begin + source.joined.size();
            }
            if (line_end > line_begin && line_end[-1] == '\r') --line_end;
            take_line(line_begin, line_end);
            source.joined.clear();
            p = lf + 1;
        }
    }
    // A last line without line end keeps a CR it ends with: it is no CR LF.
    if (!source.joined.empty()) {
        take_line(source.joined.data(), source.joined.data() + source.joined.size());
        source.joined.clear();
        source.joined.shrink_to_fit();
    }
    source.buffer.clear();
    source.buffer.shrink_to_fit();

    if (blocks.count == 0) {
        if (header_seen) {
            fail_at_line(stream, report.header_line,
                         "a header line and no record after it: " +
                             quoted_text(report.header_text));
        }
        Error e;
        e.kind = ErrorKind::NoParticles;
        e.subject = stream.subject;
        e.detail = "no records";
        throw_error(std::move(e));
    }

    note_bytes(blocks, -static_cast<int64_t>(buffer_bytes));
    set.count = blocks.count;
    set.mass = gather(blocks, &Block::mass, reserve_reals, "text catalogue (mass)");
    set.x = gather(blocks, &Block::x, reserve_reals, "text catalogue (x)");
    set.y = gather(blocks, &Block::y, reserve_reals, "text catalogue (y)");
    set.z = gather(blocks, &Block::z, reserve_reals, "text catalogue (z)");
    if (blocks.with_id) {
        set.id64 = gather(blocks, &Block::id, reserve_integers64, "text catalogue (id)");
    }
    report.peak_bytes = blocks.peak_bytes;
    report.final_bytes = static_cast<uint64_t>(set.count) * (blocks.with_id ? 5 : 4) * 8;
}
