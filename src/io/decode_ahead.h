#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "io/byte_stream.h"

/// The decoded bytes of a stream, block after block, decoded by a thread of
/// its own into the next of kAheadBuffers buffers while the reader parses the
/// current one. Blocks come out in the stream's order; a decoding failure
/// comes out where its block would have, after every block before it. Each
/// buffer has `padding` readable bytes after its block (byte_source.h).
constexpr size_t kAheadBuffers = 3;

struct DecodeAhead {
    ByteStream* stream = nullptr;
    std::unique_ptr<char[]> buffers[kAheadBuffers];
    size_t capacity = 0;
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

/// Reserves the buffers (capacity bytes each, and `padding` zero bytes after)
/// and starts the decoding thread. False, with nothing started, when no
/// thread can be had: the stream is then read in turn. Throws the allocation
/// failure when a buffer cannot be had.
bool start_decode_ahead(DecodeAhead& ahead, ByteStream& stream, size_t capacity, size_t padding);

/// Block `block` (0, 1, 2, ... in turn) and its size, 0 at the end; releases
/// the blocks before it. Throws the decoding failure in its place.
size_t next_decoded(DecodeAhead& ahead, size_t block, const char*& data);

/// Stops and joins the decoding thread (at once, however far it got). Safe
/// to call twice and when nothing was started.
void stop_decode_ahead(DecodeAhead& ahead) noexcept;
