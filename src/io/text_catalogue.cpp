#include "io/text_catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "io/value_grammar.h"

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

// Whether a line that did not read as a record is a header: one of the
// values the layout looks at is no number of the grammar (a word). A line of
// numbers that fails (a value out of range, an id written as a real, too few
// values) is a bad record, wherever it stands.
bool reads_as_header(const char* p, const char* end, int needed) {
    for (int column = 1; column <= needed; ++column) {
        while (p < end && (is_blank(*p) || *p == ',')) ++p;
        if (p == end) return false;
        const char* start = p;
        p = value_end(p, end);
        RealParts parts;
        if (!split_real(std::string_view(start, static_cast<size_t>(p - start)), parts)) {
            return true;
        }
    }
    return false;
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

[[noreturn]] void fail_at_line(const std::string& subject, int64_t line, std::string detail) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = subject;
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

std::vector<Role> layout_roles(const TextLayout& layout) {
    std::vector<Role> roles(static_cast<size_t>(layout.needed) + 1, Role::None);
    roles[static_cast<size_t>(layout.mass)] = Role::Mass;
    roles[static_cast<size_t>(layout.x)] = Role::X;
    roles[static_cast<size_t>(layout.y)] = Role::Y;
    roles[static_cast<size_t>(layout.z)] = Role::Z;
    if (layout.id > 0) roles[static_cast<size_t>(layout.id)] = Role::Id;
    return roles;
}

void note_header(ReadReport& report, const std::string& subject, int64_t line_number,
                 std::string_view line) {
    report.header_passed_over = true;
    report.header_line = line_number;
    report.header_text = std::string(line.substr(0, kShownTextBytes));
    report.notes.push_back(
        subject + ": line " + std::to_string(line_number) +
        " is not a record and was passed over as a header: " + quoted_text(line));
}

[[noreturn]] void fail_hdf5_in_text(const std::string& subject, StreamFormat format) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = subject;
    e.detail = format == StreamFormat::Plain
                   ? "an HDF5 file must be named as a regular file, not read from a pipe"
                   : "a compressed HDF5 file cannot be read; decompress it first";
    throw_error(std::move(e));
}

// No record at all: a header with nothing after it, or nothing.
[[noreturn]] void fail_without_records(const std::string& subject, const ReadReport& report) {
    if (report.header_passed_over) {
        fail_at_line(subject, report.header_line,
                     "a header line and no record after it: " + quoted_text(report.header_text));
    }
    Error e;
    e.kind = ErrorKind::NoParticles;
    e.subject = subject;
    e.detail = "no records";
    throw_error(std::move(e));
}

// The decoded bytes of a stream, block after block, decoded by a thread of
// its own into the next of kAheadBuffers buffers while the parser reads the
// current one. Blocks come out in the stream's order; a decoding failure
// comes out where its block would have, after every block before it.
constexpr size_t kAheadBuffers = 3;

struct DecodeAhead {
    ByteStream* stream = nullptr;
    std::vector<char> buffers[kAheadBuffers];
    size_t sizes[kAheadBuffers] = {};
    size_t produced = 0;  // blocks decoded
    size_t released = 0;  // blocks before this one are the decoder's again
    bool ended = false;   // no block follows the last produced
    bool stop = false;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable changed;
    std::thread decoder;
};

void decode_blocks(DecodeAhead& ahead) {
    for (size_t block = 0;; ++block) {
        {
            std::unique_lock<std::mutex> hold(ahead.lock);
            ahead.changed.wait(
                hold, [&] { return ahead.stop || block < ahead.released + kAheadBuffers; });
            if (ahead.stop) return;
        }
        std::vector<char>& buffer = ahead.buffers[block % kAheadBuffers];
        size_t got = 0;
        std::exception_ptr failure;
        try {
            got = read_byte_stream(*ahead.stream, buffer.data(), buffer.size());
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> hold(ahead.lock);
        if (failure) {
            ahead.failure = failure;
            ahead.ended = true;
        } else {
            ahead.sizes[block % kAheadBuffers] = got;
            ++ahead.produced;
            ahead.ended = got == 0;
        }
        ahead.changed.notify_all();
        if (ahead.ended) return;
    }
}

// False, with nothing started, when no thread can be had: the stream is then
// read in turn.
bool start_decode_ahead(DecodeAhead& ahead, ByteStream& stream, size_t buffer_bytes) {
    ahead.stream = &stream;
    for (std::vector<char>& buffer : ahead.buffers) {
        try {
            buffer.resize(buffer_bytes);
        } catch (const std::bad_alloc&) {
            throw_allocation_failure("text catalogue buffer", buffer_bytes);
        }
    }
    try {
        ahead.decoder = std::thread(decode_blocks, std::ref(ahead));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Block `block` (0, 1, 2, ... in turn) and its size, 0 at the end; releases
// the blocks before it. Throws the decoding failure in its place.
size_t next_decoded(DecodeAhead& ahead, size_t block, const char*& data) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.released = block;
    ahead.changed.notify_all();
    ahead.changed.wait(hold, [&] { return ahead.produced > block || ahead.ended; });
    if (ahead.produced > block) {
        data = ahead.buffers[block % kAheadBuffers].data();
        return ahead.sizes[block % kAheadBuffers];
    }
    if (ahead.failure) std::rethrow_exception(ahead.failure);
    return 0;
}

void stop_decode_ahead(DecodeAhead& ahead) {
    if (!ahead.decoder.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.stop = true;
        ahead.changed.notify_all();
    }
    ahead.decoder.join();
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
                         ReadReport& report, size_t buffer_bytes, bool decode_ahead) {
    set = ParticleSet{};
    const std::vector<Role> roles = layout_roles(layout);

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
        if (first_line && reads_as_header(begin, end, layout.needed)) {
            first_line = false;
            note_header(report, stream.subject, line_number, line);
            return;
        }
        fail_at_line(stream.subject, line_number,
                     fault_text(fault, kind, roles.data(), layout, line));
    };

    DecodeAhead ahead;
    if (decode_ahead) {
        decode_ahead = start_decode_ahead(ahead, stream, buffer_bytes);
        note_bytes(blocks, static_cast<int64_t>(kAheadBuffers * buffer_bytes));
    }
    try {
        bool first_fill = true;
        for (size_t block = 0;; ++block) {
            const char* p = source.buffer.data();
            const size_t got =
                decode_ahead ? next_decoded(ahead, block, p)
                             : read_byte_stream(stream, source.buffer.data(), source.buffer.size());
            if (got == 0) break;
            const char* const end = p + got;
            if (first_fill) {
                first_fill = false;
                if (got >= kHdf5SignatureBytes &&
                    std::memcmp(p, kHdf5Signature, kHdf5SignatureBytes) == 0) {
                    fail_hdf5_in_text(stream.subject, stream.format);
                }
            }
            while (p < end) {
                const char* lf =
                    static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (lf == nullptr) {
                    try {
                        source.joined.append(p, static_cast<size_t>(end - p));
                    } catch (const std::bad_alloc&) {
                        throw_allocation_failure(
                            "text catalogue line",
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
                        throw_allocation_failure(
                            "text catalogue line",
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
    } catch (...) {
        stop_decode_ahead(ahead);
        throw;
    }
    stop_decode_ahead(ahead);
    // A last line without line end keeps a CR it ends with: it is no CR LF.
    if (!source.joined.empty()) {
        take_line(source.joined.data(), source.joined.data() + source.joined.size());
        source.joined.clear();
        source.joined.shrink_to_fit();
    }
    source.buffer.clear();
    source.buffer.shrink_to_fit();

    if (blocks.count == 0) fail_without_records(stream.subject, report);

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

// The chunked reader of regular files.

namespace {

[[noreturn]] void fail_changed(const std::string& subject) {
    Error e;
    e.kind = ErrorKind::CatalogueChanged;
    e.subject = subject;
    e.detail =
        "the catalogue changed while it was read (it was rewritten, or grew or shrank); "
        "nothing was analysed";
    throw_error(std::move(e));
}

// Reads `count` bytes at `offset`, fewer only at the end of the file.
size_t read_at(int fd, uint64_t offset, char* out, size_t count, const std::string& subject) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        const int error_number = errno;
        Error e;
        e.kind = ErrorKind::Catalogue;
        e.subject = subject;
        e.detail = std::string("read failed: ") + std::strerror(error_number);
        e.error_number = error_number;
        throw_error(std::move(e));
    }
    return done;
}

std::unique_ptr<char[]> chunk_buffer(size_t bytes) {
    char* data = new (std::nothrow) char[bytes];
    if (data == nullptr) throw_allocation_failure("text catalogue buffer", bytes);
    return std::unique_ptr<char[]>(data);
}

// What the first pass finds in the lines that start in one chunk.
struct ChunkCount {
    int64_t lines = 0;
    int64_t candidates = 0;              // neither blank nor a comment
    uint64_t first_line = 0;             // where the first line starts (lines > 0)
    uint64_t first_candidate = 0;        // where the first candidate starts
    int64_t lines_before_candidate = 0;  // the chunk's lines before it
};

// Counts the lines that start in [start, stop) of a file of `size` bytes, and
// those of them that read_line would take for neither blank nor comment: a
// line is blank when it holds only blanks and tabs up to its LF, its CR LF or
// the end of the file, a comment when its first other byte is '#'.
ChunkCount count_chunk(int fd, uint64_t size, uint64_t start, uint64_t stop, size_t buffer_bytes,
                       const std::string& subject) {
    enum class State : uint8_t { InLine, Leading, AfterCr };
    ChunkCount count;
    if (start >= stop || start >= size) return count;
    const std::unique_ptr<char[]> buffer = chunk_buffer(buffer_bytes);
    State state = State::InLine;
    uint64_t line_start = 0;
    // A line starts at `at`; false when it is not this chunk's.
    auto begin_line = [&](uint64_t at) {
        if (at >= stop || at >= size) return false;
        if (count.lines == 0) count.first_line = at;
        ++count.lines;
        line_start = at;
        state = State::Leading;
        return true;
    };
    auto candidate = [&] {
        if (count.candidates == 0) {
            count.first_candidate = line_start;
            count.lines_before_candidate = count.lines - 1;
        }
        ++count.candidates;
        state = State::InLine;
    };
    // The byte before the chunk tells whether a line starts at its first byte.
    uint64_t offset = start - (start > 0 ? 1 : 0);
    if (start == 0) begin_line(0);
    bool done = false;
    while (!done && offset < size) {
        // A line that is only being passed over need not be read beyond the chunk.
        if (state == State::InLine && offset >= stop) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_bytes, size - offset));
        if (read_at(fd, offset, buffer.get(), want, subject) != want) fail_changed(subject);
        const uint64_t base = offset;
        offset += want;
        const char* p = buffer.get();
        const char* const end = p + want;
        auto at = [&](const char* q) { return base + static_cast<uint64_t>(q - buffer.get()); };
        while (!done && p < end) {
            switch (state) {
                case State::InLine: {
                    const char* lf = static_cast<const char*>(
                        std::memchr(p, '\n', static_cast<size_t>(end - p)));
                    if (lf == nullptr) {
                        p = end;
                        break;
                    }
                    p = lf + 1;
                    done = !begin_line(at(p));
                    break;
                }
                case State::Leading:
                    if (is_blank(*p)) {
                        ++p;
                    } else if (*p == '\n') {
                        ++p;
                        done = !begin_line(at(p));
                    } else if (*p == '\r') {
                        ++p;
                        state = State::AfterCr;
                    } else if (*p == '#') {
                        state = State::InLine;
                    } else {
                        candidate();
                    }
                    break;
                case State::AfterCr:
                    if (*p == '\n') {
                        ++p;
                        done = !begin_line(at(p));
                    } else {
                        candidate();  // the CR is a byte of the first value
                    }
                    break;
            }
        }
    }
    // At the end of the file a line of blanks is blank; one ending in a CR
    // without LF keeps the CR, which is a value.
    if (!done && offset >= size && state == State::AfterCr) candidate();
    return count;
}

// The line that starts at `offset`, without its LF or CR LF.
std::string line_at(int fd, uint64_t size, uint64_t offset, size_t buffer_bytes,
                    const std::string& subject) {
    const std::unique_ptr<char[]> buffer = chunk_buffer(buffer_bytes);
    std::string line;
    while (offset < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_bytes, size - offset));
        if (read_at(fd, offset, buffer.get(), want, subject) != want) fail_changed(subject);
        offset += want;
        const char* lf = static_cast<const char*>(std::memchr(buffer.get(), '\n', want));
        const size_t take = lf == nullptr ? want : static_cast<size_t>(lf - buffer.get());
        try {
            line.append(buffer.get(), take);
        } catch (const std::bad_alloc&) {
            throw_allocation_failure("text catalogue line", line.size() + take);
        }
        if (lf != nullptr) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
    }
    return line;
}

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

// Parses the lines of one chunk into its slice of `out`; a line that is not
// a record (but the header at `header_offset`) throws its failure, as the
// one-pass reader words it.
void parse_chunk(int fd, uint64_t size, const ChunkPlan& plan, const TextLayout& layout,
                 const Role* roles, uint64_t header_offset, const RecordArrays& out,
                 size_t buffer_bytes, const std::string& subject) {
    if (plan.count.lines == 0) return;
    const std::unique_ptr<char[]> buffer = chunk_buffer(buffer_bytes);
    std::string joined;  // a line that runs over the end of the buffer
    uint64_t offset = plan.count.first_line;
    uint64_t line_start = offset;
    int64_t line_number = plan.line_base;
    int64_t stored = 0;
    Record record;
    LineFault fault;

    auto take_line = [&](const char* begin, const char* end) {
        ++line_number;
        const LineKind kind = read_line(begin, end, roles, layout.needed, record, fault);
        if (kind == LineKind::Blank || kind == LineKind::Comment) return;
        if (kind == LineKind::Record) {
            if (stored == plan.records) fail_changed(subject);
            const auto i = static_cast<size_t>(plan.record_base + stored);
            out.mass[i] = record.mass;
            out.x[i] = record.x;
            out.y[i] = record.y;
            out.z[i] = record.z;
            if (out.id != nullptr) out.id[i] = record.id;
            ++stored;
            return;
        }
        if (line_start == header_offset) return;
        const std::string_view line(begin, static_cast<size_t>(end - begin));
        fail_at_line(subject, line_number, fault_text(fault, kind, roles, layout, line));
    };

    bool more = true;
    while (more && offset < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_bytes, size - offset));
        if (read_at(fd, offset, buffer.get(), want, subject) != want) fail_changed(subject);
        const uint64_t base = offset;
        offset += want;
        const char* p = buffer.get();
        const char* const end = p + want;
        while (p < end) {
            const char* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (lf == nullptr) {
                try {
                    joined.append(p, static_cast<size_t>(end - p));
                } catch (const std::bad_alloc&) {
                    throw_allocation_failure("text catalogue line",
                                             joined.size() + static_cast<size_t>(end - p));
                }
                break;
            }
            const char* line_begin = p;
            const char* line_end = lf;
            if (!joined.empty()) {
                try {
                    joined.append(p, static_cast<size_t>(lf - p));
                } catch (const std::bad_alloc&) {
                    throw_allocation_failure("text catalogue line",
                                             joined.size() + static_cast<size_t>(lf - p));
                }
                line_begin = joined.data();
                line_end = line_begin + joined.size();
            }
            if (line_end > line_begin && line_end[-1] == '\r') --line_end;
            take_line(line_begin, line_end);
            joined.clear();
            p = lf + 1;
            line_start = base + static_cast<uint64_t>(p - buffer.get());
            if (line_start >= plan.stop || line_start >= size) {
                more = false;
                break;
            }
        }
    }
    // A last line without line end keeps a CR it ends with: it is no CR LF.
    if (more && !joined.empty()) take_line(joined.data(), joined.data() + joined.size());
    if (stored != plan.records || line_number - plan.line_base != plan.count.lines) {
        fail_changed(subject);
    }
}

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

namespace {

// read_text_file but for the check that the file stayed as it was.
void read_chunks(int fd, uint64_t size, const std::string& subject, const TextLayout& layout,
                 int threads, ParticleSet& set, ReadReport& report, uint64_t min_chunk_bytes,
                 size_t buffer_bytes) {
    if (buffer_bytes < kHdf5SignatureBytes) buffer_bytes = kHdf5SignatureBytes;
    const std::vector<Role> roles = layout_roles(layout);

    if (size >= kHdf5SignatureBytes) {
        char first[kHdf5SignatureBytes];
        if (read_at(fd, 0, first, sizeof first, subject) != sizeof first) fail_changed(subject);
        if (std::memcmp(first, kHdf5Signature, kHdf5SignatureBytes) == 0) {
            fail_hdf5_in_text(subject, StreamFormat::Plain);
        }
    }

    const std::vector<uint64_t> starts = text_chunk_starts(size, threads, min_chunk_bytes);
    const size_t chunks = starts.size();
    std::vector<ChunkPlan> plans(chunks);
    parallel_tasks(chunks, threads, [&](size_t c) {
        plans[c].stop = c + 1 < chunks ? starts[c + 1] : size;
        plans[c].count = count_chunk(fd, size, starts[c], plans[c].stop, buffer_bytes, subject);
    });

    // The first line that is neither blank nor a comment is a header when it
    // does not read as a record.
    uint64_t header_offset = UINT64_MAX;
    int64_t lines = 0, candidates = 0, records = 0;
    for (ChunkPlan& plan : plans) {
        if (candidates == 0 && plan.count.candidates > 0) {
            const std::string line =
                line_at(fd, size, plan.count.first_candidate, buffer_bytes, subject);
            Record record;
            LineFault fault;
            if (read_line(line.data(), line.data() + line.size(), roles.data(), layout.needed,
                          record, fault) != LineKind::Record &&
                reads_as_header(line.data(), line.data() + line.size(), layout.needed)) {
                header_offset = plan.count.first_candidate;
                note_header(report, subject, lines + plan.count.lines_before_candidate + 1, line);
            }
        }
        plan.line_base = lines;
        plan.record_base = records;
        plan.records = plan.count.candidates;
        if (candidates == 0 && plan.count.candidates > 0 && header_offset != UINT64_MAX) {
            --plan.records;
        }
        lines += plan.count.lines;
        candidates += plan.count.candidates;
        records += plan.records;
    }
    if (records == 0) fail_without_records(subject, report);

    const auto n = static_cast<size_t>(records);
    const bool with_id = layout.id > 0;
    std::vector<double>* reals[4] = {&set.mass, &set.x, &set.y, &set.z};
    static constexpr const char* kPlaces[5] = {"text catalogue (mass)", "text catalogue (x)",
                                               "text catalogue (y)", "text catalogue (z)",
                                               "text catalogue (id)"};
    // Zeroing the arrays is the most of their reservation; one thread each.
    parallel_tasks(with_id ? 5 : 4, threads, [&](size_t a) {
        if (a < 4) {
            *reals[a] = reserve_reals(n, kPlaces[a]);
        } else {
            set.id64 = reserve_integers64(n, kPlaces[a]);
        }
    });
    set.count = records;
    RecordArrays out{set.mass.data(), set.x.data(), set.y.data(), set.z.data(),
                     with_id ? set.id64.data() : nullptr};
    parallel_tasks(chunks, threads, [&](size_t c) {
        parse_chunk(fd, size, plans[c], layout, roles.data(), header_offset, out, buffer_bytes,
                    subject);
    });
    const uint64_t workers =
        std::min<uint64_t>(chunks, static_cast<uint64_t>(std::max(threads, 1)));
    report.final_bytes = static_cast<uint64_t>(records) * (with_id ? 5 : 4) * 8;
    report.peak_bytes = report.final_bytes + workers * buffer_bytes;
}

}  // namespace

void read_text_file(int fd, uint64_t size, const std::string& subject, const TextLayout& layout,
                    int threads, ParticleSet& set, ReadReport& report, uint64_t min_chunk_bytes,
                    size_t buffer_bytes) {
    set = ParticleSet{};
    struct stat before {};
    if (::fstat(fd, &before) != 0) fail_changed(subject);
    // A file that changed while it was read is refused, whatever else its
    // bytes made of the reading.
    auto unchanged = [&] {
        struct stat after {};
        return ::fstat(fd, &after) == 0 && same_file_state(before, after) &&
               static_cast<uint64_t>(after.st_size) == size;
    };
    try {
        read_chunks(fd, size, subject, layout, threads, set, report, min_chunk_bytes, buffer_bytes);
        if (!unchanged()) fail_changed(subject);
    } catch (const StarprofileError&) {
        set = ParticleSet{};
        if (!unchanged()) fail_changed(subject);
        throw;
    } catch (...) {
        set = ParticleSet{};
        throw;
    }
}
