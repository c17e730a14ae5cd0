/*
 * Decodes a stream on a second thread into a ring of buffers that the reader takes in order. Block
 * n lives in slot n % kAheadBuffers, and the counters `produced` and `released`, guarded by one
 * mutex, say whose turn a slot is. start_decode_ahead comes first, then next_decoded with 0, 1, 2
 * and so on, and stop_decode_ahead before the struct is destroyed, since destroying a joinable
 * std::thread ends the program.
 */
#include "io/decode_ahead.h"

#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "base/error.h"

namespace {

void decode_blocks(DecodeAhead& ahead) {
    for (size_t block = 0;; ++block) {
        {
            std::unique_lock<std::mutex> hold(ahead.lock);
            // Block n reuses the slot of block n - 3, so block 3 waits until the reader asks for
            // block 1.
            ahead.changed.wait(
                hold, [&] { return ahead.stop || block < ahead.released + kAheadBuffers; });
            if (ahead.stop) return;
        }
        char* const buffer = ahead.buffers[block % kAheadBuffers].get();
        size_t got = 0;
        std::exception_ptr failure;
        try {
            // Runs without the lock, so the reader can meanwhile take finished blocks; an
            // exception is caught because one leaving a thread's function would terminate the
            // program.
            got = read_byte_stream(*ahead.stream, buffer, ahead.capacity);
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

}  // namespace

bool start_decode_ahead(DecodeAhead& ahead, ByteStream& stream, size_t capacity, size_t padding) {
    ahead.stream = &stream;
    ahead.capacity = capacity;
    for (std::unique_ptr<char[]>& buffer : ahead.buffers) {
        buffer.reset(new (std::nothrow) char[capacity + padding]);
        if (!buffer) throw_allocation_failure("text catalogue buffer", capacity + padding);
        std::memset(buffer.get() + capacity, 0, padding);
    }
    try {
        ahead.decoder = std::thread(decode_blocks, std::ref(ahead));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

size_t next_decoded(DecodeAhead& ahead, size_t block, const char*& data) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.released = block;
    ahead.changed.notify_all();
    // `produced` is tested before `failure`, so blocks finished ahead of a fault are still handed
    // out.
    ahead.changed.wait(hold, [&] { return ahead.produced > block || ahead.ended; });
    if (ahead.produced > block) {
        data = ahead.buffers[block % kAheadBuffers].get();
        return ahead.sizes[block % kAheadBuffers];
    }
    if (ahead.failure) std::rethrow_exception(ahead.failure);
    return 0;
}

void stop_decode_ahead(DecodeAhead& ahead) noexcept {
    if (!ahead.decoder.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.stop = true;
        ahead.changed.notify_all();
    }
    ahead.decoder.join();
}
