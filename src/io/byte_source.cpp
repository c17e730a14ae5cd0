#include "io/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/error.h"
#include "io/file_state.h"
#include "io/hdf5_signature.h"

namespace {

// A buffer of `capacity` and a page more, aligned on a page, so that a file
// block lands at the address congruent to its offset (block_shift) and a
// block at offset 0 has the whole capacity.
void reserve_buffer(ByteSource& source, size_t capacity, const char* place) {
    const size_t bytes = capacity + kPageBytes;
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    source.buffer.reset(static_cast<char*>(std::aligned_alloc(kPageBytes, rounded)));
    if (!source.buffer) throw_allocation_failure(place, bytes);
    source.capacity = capacity;
    source.buffer_size = bytes;
}

// Where a block of a file range or a descriptor starts in the buffer, after
// `kept` bytes: at the address congruent to its offset, unless that leaves no room for a byte and
// the padding after `kept` bytes; then at the buffer's start.
size_t block_shift(const ByteSource& source, size_t kept) {
    const auto shift = static_cast<size_t>((source.offset - kept) % kPageBytes);
    return shift + kept + 1 + kBytePadding <= source.buffer_size ? shift : 0;
}

}  // namespace

void FreeBytes::operator()(char* bytes) const noexcept { std::free(bytes); }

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
    reserve_buffer(source, std::max(buffer_bytes, sizeof kHdf5Signature), "text catalogue buffer");
}

void open_descriptor_source(ByteSource& source, int fd, size_t buffer_bytes,
                            const std::string& subject, const char* buffer_place) {
    source = ByteSource{};
    source.subject = subject;
    source.fd = fd;
    source.as_it_comes = true;
    reserve_buffer(source, std::max<size_t>(buffer_bytes, 2), buffer_place);
    // The bytes after a window (text_source.h) are no data, yet defined.
    std::memset(source.buffer.get(), 0, source.buffer_size);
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
    if (ahead == nullptr) {
        reserve_buffer(source, std::max(buffer_bytes, sizeof kHdf5Signature),
                       "text catalogue buffer");
    }
}

namespace {

size_t read_block(ByteSource& source, const char*& data) {
    if (source.ahead != nullptr) return next_decoded(*source.ahead, source.ahead_block++, data);
    data = source.buffer.get();
    if (source.stream != nullptr) {
        return read_byte_stream(*source.stream, source.buffer.get(), source.capacity);
    }
    const size_t shift = block_shift(source, 0);
    char* const at = source.buffer.get() + shift;
    data = at;
    const size_t room = std::min(source.capacity, source.buffer_size - kBytePadding - shift);
    int error_number = 0;
    if (source.as_it_comes) {
        if (source.read_error != 0) return 0;
        const size_t got = read_some(source, at, room, error_number);
        source.read_error = error_number;
        return got;
    }
    const auto want = static_cast<size_t>(std::min<uint64_t>(room, source.limit - source.offset));
    if (want == 0) return 0;
    if (read_some(source, at, want, error_number) != want) {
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
    // The padding after a block holds no data, yet nothing left of an
    // earlier block either.
    if (got > 0 && source.ahead == nullptr) {
        char* const buffer = source.buffer.get();
        std::memset(buffer + (data - buffer) + got, 0, kBytePadding);
    }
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
