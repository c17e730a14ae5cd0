#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A byte stream read in large blocks through one fixed buffer: the catalogue
/// file or standard input. Lines may be of any length; nothing but the buffer
/// (and, for a single value longer than the buffer, that value) is held.
struct TextSource {
    int fd = -1;
    bool owns_fd = false;  // close_text_source closes fd only when set
    std::vector<char> buffer;
    size_t pos = 0;           // next unread byte in buffer
    size_t end = 0;           // one past the last valid byte in buffer
    bool at_eof = false;      // the descriptor has reported end of file
    int read_error = 0;       // errno of a failed read; treated as end of data
    size_t capacity = 0;      // most bytes held at once (end - keep_from after a refill)
    uint64_t bytes_read = 0;  // from the descriptor so far: its file offset
    // A range of a regular file (attach_text_range): read with pread at
    // bytes_read, up to `limit`, so that threads share one descriptor.
    bool ranged = false;
    uint64_t limit = 0;
};

constexpr size_t kTextSourceBufferBytes = size_t{1} << 20;

/// Opens `path` for reading only. Returns false (and leaves `source` closed)
/// when the open fails. Throws the allocation failure when the buffer cannot
/// be had (as does every function here that fills the buffer).
bool open_text_source(TextSource& source, const char* path,
                      size_t buffer_bytes = kTextSourceBufferBytes);

/// Wraps an already open descriptor (standard input); it is not closed later.
void attach_text_source(TextSource& source, int fd, size_t buffer_bytes = kTextSourceBufferBytes);

/// Bytes [offset, limit) of the regular file open at `fd`, as if the file
/// ended at `limit`; the descriptor's own offset is neither used nor moved,
/// and it is not closed later.
void attach_text_range(TextSource& source, int fd, uint64_t offset, uint64_t limit,
                       size_t buffer_bytes = kTextSourceBufferBytes);

/// Refills the buffer, keeping the bytes from `keep_from` on (moved to near
/// the buffer's start).
/// Returns the number of new bytes (0 at end of data). `keep_from` is
/// adjusted to its new position, `pos` moves with the kept bytes. The kept
/// and new bytes together never exceed `capacity`, so a reader that finds
/// end - keep_from == capacity must set bytes aside to read on (were it to
/// refill anyway, the buffer would grow).
size_t refill_text_source(TextSource& source, size_t& keep_from);

void close_text_source(TextSource& source);

/// Reads the next line whole (without its LF, or CR LF line end) into `line`.
/// Returns false when no byte at all remains. A last line without line end is
/// a line.
bool read_whole_line(TextSource& source, std::string& line);

/// As read_whole_line, but keeps only the first `keep` characters of the line
/// (after its line end is taken off); the rest of the line is read past in
/// the buffer's memory, however long it is.
bool read_line_prefix(TextSource& source, std::string& line, size_t keep);
