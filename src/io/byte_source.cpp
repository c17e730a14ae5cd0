#include "io/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/error.h"
#include "io/file_state.h"
#include "io/hdf5_signature.h"

namespace {

void reserve_buffer(ByteSource& source, size_t buffer_bytes) {
    source.capacity = std::max(buffer_bytes, sizeof kHdf5Signature);
    const size_t bytes = source.capacity + kBytePadding;
    source.buffer.reset(new (std::nothrow) char[bytes]);
    if (!source.buffer) throw_allocation_failure("text catalogue buffer", bytes);
    std::memset(source.buffer.get() + source.capacity, 0, kBytePadding);
    source.buffer_size = bytes;
}

// Where a block of a descriptor source starts in its buffer: at the address
// congruent to its offset, unless that leaves no room for a byte and the
// padding after `kept` bytes; then at the buffer's start.
size_t block_shift(const ByteSource& source, size_t kept) {
    const uint64_t address = reinterpret_cast<uintptr_t>(source.buffer.get());
    const auto shift = static_cast<size_t>((source.offset - address - kept) % kPageBytes);
    return shift + kept + 1 + kBytePadding <= source.buffer_size ? shift : 0;
}

}  // namespace

size_t pread_full(int fd, uint64_t offset, void* out, size_t count, int& error_number) {
    auto* to = static_cast<char*>(out);
    error_number = 0;
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error_number = errno;
            break;
        }
    }
    return done;
}

size_t read_file_at(int fd, uint64_t offset, char* out, size_t count, const std::string& subject) {
    int error_number = 0;
    const size_t done = pread_full(fd, offset, out, count, error_number);
    if (error_number != 0) throw_catalogue_system_failure(subject, "read failed", error_number);
    return done;
}

void open_file_range(ByteSource& source, int fd, uint64_t offset, uint64_t limit,
                     size_t buffer_bytes, const std::string& subject) {
    source = ByteSource{};
    source.subject = subject;
    source.fd = fd;
    source.offset = offset;
    source.limit = std::max(offset, limit);
    reserve_buffer(source, buffer_bytes);
}

void open_descriptor_source(ByteSource& source, int fd, size_t buffer_bytes,
                            const std::string& subject, const char* buffer_place) {
    source = ByteSource{};
    source.subject = subject;
    source.fd = fd;
    source.as_it_comes = true;
    source.capacity = std::max<size_t>(buffer_bytes, 2);
    const size_t bytes = source.capacity + kPageBytes;
    // Zeroed: the padding after a block is no data, yet defined.
    source.buffer.reset(new (std::nothrow) char[bytes]());
    if (!source.buffer) throw_allocation_failure(buffer_place, bytes);
    source.buffer_size = bytes;
}

size_t read_some(ByteSource& source, char* out, size_t count, int& error_number) {
    error_number = 0;
    size_t got = 0;
    if (source.as_it_comes) {
        got = read_descriptor(source.fd, out, count, error_number);
    } else {
        const auto want =
            static_cast<size_t>(std::min<uint64_t>(count, source.limit - source.offset));
        got = want == 0 ? 0 : pread_full(source.fd, source.offset, out, want, error_number);
    }
    source.offset += got;
    return got;
}

void open_stream_source(ByteSource& source, ByteStream& stream, size_t buffer_bytes,
                        DecodeAhead* ahead) {
    source = ByteSource{};
    source.subject = stream.subject;
    source.stream = &stream;
    source.ahead = ahead;
    if (ahead == nullptr) reserve_buffer(source, buffer_bytes);
}

namespace {

size_t read_block(ByteSource& source, const char*& data) {
    if (source.ahead != nullptr) return next_decoded(*source.ahead, source.ahead_block++, data);
    data = source.buffer.get();
    if (source.stream != nullptr) {
        return read_byte_stream(*source.stream, source.buffer.get(), source.capacity);
    }
    int error_number = 0;
    if (source.as_it_comes) {
        if (source.read_error != 0) return 0;
        const size_t shift = block_shift(source, 0);
        char* const at = source.buffer.get() + shift;
        const size_t room = std::min(source.capacity, source.buffer_size - kBytePadding - shift);
        const size_t got = read_some(source, at, room, error_number);
        source.read_error = error_number;
        data = at;
        return got;
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(source.capacity, source.limit - source.offset));
    if (want == 0) return 0;
    if (read_some(source, source.buffer.get(), want, error_number) != want) {
        if (error_number != 0) {
            throw_catalogue_system_failure(source.subject, "read failed", error_number);
        }
        fail_catalogue_changed(source.subject);
    }
    return want;
}

}  // namespace

size_t next_block(ByteSource& source, const char*& data) {
    const size_t got = read_block(source, data);
    if (!source.started) {
        source.started = true;
        source.hdf5_start = starts_with_hdf5_signature(data, got);
    }
    return got;
}

uint64_t source_buffer_bytes(const ByteSource& source) {
    if (source.ahead != nullptr) return kAheadBuffers * (source.ahead->capacity + kBytePadding);
    return source.buffer_size;
}

size_t window_start(const ByteSource& source, size_t kept) { return block_shift(source, kept); }
