#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_stream.h"
#include "io/decode_ahead.h"

/// The bytes under every text reader of both grammars, through one buffer:
/// a range of a regular file read with pread (so that threads read their
/// parts of one descriptor), a stream read once from start to end (a pipe,
/// standard input, decoded gzip, zstd or xz), such a stream decoded ahead on
/// a thread of its own (decode_ahead.h), or a descriptor read as it comes,
/// undecoded (the classic's dialogue and catalogue passes). Every block is
/// followed by at least kBytePadding readable bytes, so that a scanner may
/// load a word past the end of its bytes (what it finds there is no data).
/// Blocks are handed out by next_block; a reader that keeps bytes from one
/// refill to the next (text_source.h) reads with read_some into the buffer.

constexpr size_t kBytePadding = 64;

/// The room a source's own buffer has beyond its capacity: a page, so that
/// every read of a file range or a descriptor lands at an address congruent
/// to its offset modulo the page size (the kernel copies a block of a file
/// more slowly into memory a few bytes past the block's position in its
/// page), with kBytePadding bytes after the block all the same.
constexpr size_t kPageBytes = 4096;

/// Frees a page-aligned buffer (std::aligned_alloc).
struct FreeBytes {
    void operator()(char* bytes) const noexcept;
};

struct ByteSource {
    std::string subject;  // the catalogue's name in messages
    // A file range: fd, the next offset and the end of the range.
    int fd = -1;
    uint64_t offset = 0, limit = 0;
    // A stream (when set), decoded ahead when `ahead` is set too.
    ByteStream* stream = nullptr;
    DecodeAhead* ahead = nullptr;
    size_t ahead_block = 0;
    // A descriptor read as it comes (open_descriptor_source): read() from
    // its own offset, `offset` counting the bytes read; a read error ends
    // the bytes, its errno kept in read_error.
    bool as_it_comes = false;
    int read_error = 0;
    std::unique_ptr<char[], FreeBytes> buffer;  // page-aligned
    size_t capacity = 0;                        // most bytes read at once
    size_t buffer_size = 0;                     // bytes allocated: capacity + kPageBytes
    bool started = false;                       // a block has been handed out
    bool hdf5_start = false;                    // the first block opens with the HDF5 signature
};

/// Bytes [offset, limit) of the regular file `fd`, read through a buffer of
/// `buffer_bytes`. A file that gives fewer bytes than the range holds
/// throws CatalogueChanged; a read error, kind Catalogue with its errno.
void open_file_range(ByteSource& source, int fd, uint64_t offset, uint64_t limit,
                     size_t buffer_bytes, const std::string& subject);

/// The rest of `stream`, through a buffer of `buffer_bytes`, or (with
/// `ahead`, already started) through the decoding thread's buffers.
void open_stream_source(ByteSource& source, ByteStream& stream, size_t buffer_bytes,
                        DecodeAhead* ahead = nullptr);

/// The descriptor `fd` from where it stands to its end, read with read()
/// (whatever it is: a regular file, a pipe, a terminal), undecoded, through
/// a buffer of `buffer_bytes` (at least 2) and kPageBytes more. The
/// descriptor is neither moved back nor closed. Throws only the allocation
/// failure of the buffer, under `buffer_place`.
void open_descriptor_source(ByteSource& source, int fd, size_t buffer_bytes,
                            const std::string& subject,
                            const char* buffer_place = "text catalogue buffer");

/// Up to `count` of the source's next bytes into `out` (the source's buffer
/// or any other memory), for a file range or a descriptor: a descriptor
/// gives what one read gives, a range as much as it holds; 0 at the end.
/// A read error gives what came before it and sets `error_number` to its
/// errno (else 0). Throws nothing.
size_t read_some(ByteSource& source, char* out, size_t count, int& error_number);

/// Where in the buffer `kept` bytes go before a read_some into the buffer
/// after them: so that the read lands at an address congruent to its offset
/// modulo kPageBytes, where that leaves room for a byte and the padding.
size_t window_start(const ByteSource& source, size_t kept);

/// The next block: sets `data` to its first byte and returns its size, 0 at
/// the end of the bytes. The block stays valid until the next call. Notes
/// whether the first block opens with the HDF5 signature.
size_t next_block(ByteSource& source, const char*& data);

/// Reads `count` bytes of `fd` at `offset` into `out`, through interrupted and
/// short reads: fewer only at the end of the file, or (error_number set to
/// its errno, else 0) when a read fails. Throws nothing.
size_t pread_full(int fd, uint64_t offset, void* out, size_t count, int& error_number);

/// Reads `count` bytes of `fd` at `offset` into `out`: fewer only at the end
/// of the file. A read error throws kind Catalogue with its errno.
size_t read_file_at(int fd, uint64_t offset, char* out, size_t count, const std::string& subject);

/// The bytes the source's buffers hold (its own and, decoding ahead, the
/// thread's), for the peak the reader reports.
uint64_t source_buffer_bytes(const ByteSource& source);
