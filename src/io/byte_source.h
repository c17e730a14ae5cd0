#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_stream.h"
#include "io/decode_ahead.h"

/// The bytes under every text reader of the new front ends, block after
/// block through one buffer: a range of a regular file read with pread (so
/// that threads read their parts of one descriptor), a stream read once from
/// start to end (a pipe, standard input, decoded gzip, zstd or xz), or such a
/// stream decoded ahead on a thread of its own (decode_ahead.h). Every block
/// is followed by at least kBytePadding readable bytes, so that a scanner may
/// load a word past the end of its bytes (what it finds there is no data).

constexpr size_t kBytePadding = 64;

struct ByteSource {
    std::string subject;  // the catalogue's name in messages
    // A file range: fd, the next offset and the end of the range.
    int fd = -1;
    uint64_t offset = 0, limit = 0;
    // A stream (when set), decoded ahead when `ahead` is set too.
    ByteStream* stream = nullptr;
    DecodeAhead* ahead = nullptr;
    size_t ahead_block = 0;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    bool started = false;     // a block has been handed out
    bool hdf5_start = false;  // the first block opens with the HDF5 signature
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
