#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_stream.h"
#include "io/particle_set.h"
#include "io/reader.h"
#include "io/text_record.h"

/// The text catalogue of the new front ends.
///
/// One line is one record. Lines end in LF or CR LF; the last needs no line
/// end. A line that is empty or holds only blanks and tabs is passed over, and
/// so is a comment: a line whose first character other than a blank or tab
/// is '#'. The first line that is neither, when it does not read as a record
/// and one of the values the layout looks at is no number of the grammar (a
/// word, such as a column name), is a header: it is passed over and reported.
/// Every other line must read as a record: a line of numbers with one out of
/// range is a bad record, the first line too.
///
/// A record's values are separated as in the classic grammar
/// (free_format_input.h): blanks or tabs, or one comma with or without blanks
/// around it; a comma before the first value or two commas in a row are an
/// error. The layout's columns (TextLayout, text_record.h) are taken from the
/// line's first `needed` values; only the mapped ones are converted, reals
/// exactly to the classic's values and the id by parse_integer64; the rest of
/// the line after value `needed` is not looked at. A line holds at most
/// text_line_limit bytes in memory, however long it is (line_cursor.h); a
/// longer one without a whole record in them fails.
///
/// Failures throw StarprofileError: a line with too few values, a bad value
/// in a mapped column or too long a line is kind Catalogue with place "line
/// N" and the value and line quoted; a header with no record after it
/// likewise; no record at all is NoParticles; a read or decoding failure
/// comes from the ByteStream.

constexpr size_t kTextBufferBytes = size_t{1} << 20;

/// Reads the records of `stream` to its end into `set` (emptied first; id64
/// filled when the layout has an id column), in blocks (record_blocks.h).
/// Notes the header, the peak and final bytes in `report`. `buffer_bytes`
/// sizes the line buffer. With `decode_ahead` the stream is read (and
/// decoded) on a thread of its own into three such buffers while the lines
/// are parsed: the same records and failures, in less time for compressed
/// text. The reading thread is joined before this returns, also on a failure,
/// so the stream must never wait without end (a regular file, not a pipe).
void read_text_catalogue(ByteStream& stream, const TextLayout& layout, ParticleSet& set,
                         ReadReport& report, size_t buffer_bytes = kTextBufferBytes,
                         bool decode_ahead = false);

/// The text catalogue of a regular, uncompressed file, read on several
/// threads: the same records, the same header rule, the same notes and the
/// same first failure (the failure of the first bad line, with the same
/// message) as read_text_catalogue gives on the file's bytes.
///
/// The file's `size` bytes are split into chunks (text_chunk_starts); a chunk
/// holds the lines that start in it. A first pass counts each chunk's lines
/// and its lines that are neither blank nor a comment; the first of those in
/// the file is read to tell whether it is a header; the arrays are then
/// reserved at their final size, and a second pass parses each chunk's
/// records straight into its slice of them. Chunks go to the threads as they
/// become free, each read with pread through a buffer of `buffer_bytes`. The
/// most held at once is the final arrays and the threads' buffers.
///
/// Beyond read_text_catalogue's failures: a read error throws kind Catalogue
/// with its errno; a file that is not, at the end or at a failure, in the
/// state it had when the read began (file_state.h), or that gives fewer
/// bytes than `size`, throws CatalogueChanged in place of anything else.
constexpr uint64_t kMinTextChunkBytes = uint64_t{1} << 18;
constexpr size_t kTextChunkBufferBytes = size_t{1} << 18;
/// Chunks per thread, so that a thread slowed by others' work on the machine
/// hands its share to the rest.
constexpr int kTextChunksPerThread = 4;

void read_text_file(int fd, uint64_t size, const std::string& subject, const TextLayout& layout,
                    int threads, ParticleSet& set, ReadReport& report,
                    uint64_t min_chunk_bytes = kMinTextChunkBytes,
                    size_t buffer_bytes = kTextChunkBufferBytes);

/// Where the chunks of a file of `size` bytes start: ceil(size /
/// min_chunk_bytes) chunks, at most threads * kTextChunksPerThread and at
/// least 1, chunk c starting at floor(size / parts) * c + min(c, size % parts).
std::vector<uint64_t> text_chunk_starts(uint64_t size, int threads, uint64_t min_chunk_bytes);

/// Fails (kind Catalogue) for HDF5 bytes met as text: from a pipe, or
/// compressed.
[[noreturn]] void fail_hdf5_in_text(const std::string& subject, StreamFormat format);
