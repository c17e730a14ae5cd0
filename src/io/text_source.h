#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/byte_source.h"

/// The classic grammar's cursor over a ByteSource: the unread bytes
/// [pos, end) of the source's buffer, refilled so that a value or a line end
/// may be kept across refills. Lines may be of any length; nothing but the
/// buffer (and, for a single value longer than the buffer, that value) is
/// held. A read error ends the data like the end of the file; its errno
/// stays in bytes.read_error.
struct TextSource {
    ByteSource bytes;      // the descriptor or file range, its buffer and its reads
    bool owns_fd = false;  // close_text_source closes the descriptor only when set
    char* data = nullptr;  // the buffer's first byte
    size_t pos = 0;        // next unread byte in the buffer
    size_t end = 0;        // one past the last valid byte; kBytePadding more are readable
    size_t capacity = 0;   // most bytes held at once (end - keep_from after a refill)
    bool at_eof = false;   // the bytes have ended (or a read failed)
};

constexpr size_t kTextSourceBufferBytes = size_t{1} << 20;

/// The name the classic's allocation message gives its read buffers.
constexpr const char* kTextSourceBufferPlace = "TextSource buffer";

/// Opens `path` for reading only. Returns false (and leaves `source` closed)
/// when the open fails. Throws the allocation failure when the buffer cannot
/// be had.
bool open_text_source(TextSource& source, const char* path,
                      size_t buffer_bytes = kTextSourceBufferBytes);

/// Wraps an already open descriptor (standard input), read from where it
/// stands; it is not closed later.
void attach_text_source(TextSource& source, int fd, size_t buffer_bytes = kTextSourceBufferBytes);

/// Bytes [offset, limit) of the regular file open at `fd`, as if the file
/// ended at `limit` (or earlier, where it is shorter); the descriptor's own
/// offset is neither used nor moved, and it is not closed later.
void attach_text_range(TextSource& source, int fd, uint64_t offset, uint64_t limit,
                       size_t buffer_bytes = kTextSourceBufferBytes);

/// Refills the buffer, keeping the bytes from `keep_from` on (moved to near
/// the buffer's start). Returns the number of new bytes (0 at end of data).
/// `keep_from` is adjusted to its new position, `pos` moves with the kept
/// bytes. The kept and new bytes together never exceed `capacity`: a reader
/// that finds end - keep_from == capacity must set bytes aside to read on
/// (a refill then gives nothing).
size_t refill_text_source(TextSource& source, size_t& keep_from);

/// The offset of the next unread byte in the source's bytes.
inline uint64_t text_offset(const TextSource& source) {
    return source.bytes.offset - (source.end - source.pos);
}

void close_text_source(TextSource& source);

/// How pass_line found its line's end.
enum class LineEnd : uint8_t { NoLine, EndOfData, LineFeed };

/// Reads through the next line feed (or to the end of data), handing each
/// run of the line's bytes before it to `take(begin, length)` as it is passed
/// over (a CR of a CR LF line end included). NoLine when no byte at all
/// remained.
template <class Take>
LineEnd pass_line(TextSource& source, Take&& take) {
    LineEnd found = LineEnd::NoLine;
    for (;;) {
        if (source.pos == source.end) {
            size_t keep_from = source.end;
            if (refill_text_source(source, keep_from) == 0) return found;
        }
        found = LineEnd::EndOfData;
        const char* start = source.data + source.pos;
        const size_t available = source.end - source.pos;
        const void* lf = std::memchr(start, '\n', available);
        if (lf != nullptr) {
            const auto length = static_cast<size_t>(static_cast<const char*>(lf) - start);
            take(start, length);
            source.pos += length + 1;
            return LineEnd::LineFeed;
        }
        take(start, available);
        source.pos = source.end;
    }
}

/// Reads the next line whole (without its LF, or CR LF line end) into `line`.
/// Returns false when no byte at all remains. A last line without line end is
/// a line.
bool read_whole_line(TextSource& source, std::string& line);

/// As read_whole_line, but keeps only the first `keep` characters of the line
/// (after its line end is taken off); the rest of the line is read past in
/// the buffer's memory, however long it is.
bool read_line_prefix(TextSource& source, std::string& line, size_t keep);
