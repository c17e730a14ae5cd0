#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/byte_source.h"

/// The lines of a ByteSource, one after another, for every line reader of
/// the new front ends (the counting and the record passes of a file read in
/// chunks, the one-pass reader of streams). A line ends in LF or CR LF, which
/// are not part of it; a last line needs no line end, and a CR that ends the
/// bytes without an LF stays in the line.
///
/// A line of at most `limit` bytes that lies in one block is handed out
/// where it lies, with the bytes after it up to the block's end as
/// `data_end`, so that a scanner of the source's bytes (scan_record) may run
/// on past it. Any other line (it crosses blocks, or is longer) is put
/// together in memory of the cursor's own, and that memory is bounded: after
/// its first kVerbatimLineBytes each run of blanks and tabs is kept as its
/// first byte (which changes neither the values nor the line as messages
/// show it), and past `limit` bytes so kept the rest of the line is read
/// over, however long, and the line is marked `cut`. Where the blocks fall
/// changes nothing a line reads as.

constexpr size_t kVerbatimLineBytes = 4096;

struct Line {
    const char* begin = nullptr;
    const char* end = nullptr;  // before the LF or CR LF
    // The source's bytes from begin run to here (the line, its line end and
    // the rest of its block; a line put together: its end), and
    // kBytePadding more may be read.
    const char* data_end = nullptr;
    uint64_t start = 0;  // offset of its first byte in the source's bytes
    int64_t number = 0;  // from 1 at the cursor's first line
    bool cut = false;    // only its first bytes (blank runs folded) are here
};

struct LineCursor {
    ByteSource* source = nullptr;
    const char* p = nullptr;    // the next unread byte of the block
    const char* end = nullptr;  // the block's end
    const char* block = nullptr;
    uint64_t block_start = 0;    // offset of the block's first byte
    uint64_t stop = UINT64_MAX;  // no line starting at or past this offset is handed out
    size_t limit = 0;
    int64_t lines = 0;
    bool at_end = false;
    std::string joined;
    // The line feeds of the 64 bytes from lf_window (bit i: lf_window[i]),
    // those before the block's end, found sixteen bytes at a time; null: none
    // found yet in this block.
    const char* lf_window = nullptr;
    uint64_t lf_bits = 0;
};

/// A cursor over `source`, whose next byte is at `offset` (in whatever
/// counting the caller uses for Line::start and `stop`), keeping at most
/// `limit` bytes of a line that crosses blocks (at least kVerbatimLineBytes).
void start_lines(LineCursor& cursor, ByteSource& source, uint64_t offset, size_t limit,
                 uint64_t stop = UINT64_MAX);

/// The next line; false at the end of the bytes or at `stop`.
bool next_line(LineCursor& cursor, Line& line);

/// The first byte of the next line, for a reader that finds the line's end
/// itself by reading its values: where it lies in the current block (whose
/// end is cursor.end, kBytePadding readable bytes after it) and starts
/// before `stop`; nullptr when next_line must take it (a new block, the end).
inline const char* line_in_block(const LineCursor& cursor) {
    if (cursor.p == cursor.end) return nullptr;
    const uint64_t start = cursor.block_start + static_cast<uint64_t>(cursor.p - cursor.block);
    return start < cursor.stop ? cursor.p : nullptr;
}

/// Takes the line from line_in_block through its LF at `lf` (in the block)
/// as read, as next_line would have handed it out whole: false, the cursor
/// unchanged, when it is longer than the limit (next_line keeps such a line
/// its own way).
inline bool pass_line(LineCursor& cursor, const char* lf) {
    if (static_cast<size_t>(lf - cursor.p) > cursor.limit) return false;
    ++cursor.lines;
    cursor.p = lf + 1;
    return true;
}

/// Reads over the rest of the line the cursor stands in, through its line
/// end, for a cursor started inside a line. False when the bytes end first,
/// or `stop` comes first (no line starts before it).
bool skip_rest_of_line(LineCursor& cursor);
