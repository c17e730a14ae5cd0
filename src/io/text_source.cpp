#include "io/text_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/error.h"

namespace {

// The kernel copies a block of a file slowly into memory that lies a few
// bytes past the block's position in its page (by a factor 3 for the
// catalogue here). Every read therefore lands at an address congruent to
// the file offset modulo the page size; the buffer holds one page of slack
// for that shift.
constexpr size_t kPageBytes = 4096;

void allocate_buffer(TextSource& source, size_t buffer_bytes) {
    // Two bytes at least: telling a CR LF line end from a CR in a value needs
    // a byte of look-ahead beside the byte at hand.
    if (buffer_bytes < 2) buffer_bytes = 2;
    try {
        source.buffer.assign(buffer_bytes + kPageBytes, '\0');
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("TextSource buffer", buffer_bytes + kPageBytes);
    }
    source.capacity = buffer_bytes;
    source.pos = 0;
    source.end = 0;
    source.at_eof = false;
    source.read_error = 0;
    source.bytes_read = 0;
}

// Where `kept` bytes go so that the bytes read after them start at an
// address congruent to the file offset.
size_t aligned_start(const TextSource& source, size_t kept) {
    const uint64_t address = reinterpret_cast<uintptr_t>(source.buffer.data());
    return static_cast<size_t>((source.bytes_read - address - kept) % kPageBytes);
}

}  // namespace

bool open_text_source(TextSource& source, const char* path, size_t buffer_bytes) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        source.fd = -1;
        source.owns_fd = false;
        return false;
    }
    allocate_buffer(source, buffer_bytes);
    source.fd = fd;
    source.owns_fd = true;
    return true;
}

void attach_text_source(TextSource& source, int fd, size_t buffer_bytes) {
    allocate_buffer(source, buffer_bytes);
    source.fd = fd;
    source.owns_fd = false;
}

void attach_text_range(TextSource& source, int fd, uint64_t offset, uint64_t limit,
                       size_t buffer_bytes) {
    attach_text_source(source, fd, buffer_bytes);
    source.ranged = true;
    source.bytes_read = offset;
    source.limit = limit;
}

size_t refill_text_source(TextSource& source, size_t& keep_from) {
    if (keep_from > source.end) keep_from = source.end;
    const size_t kept = source.end - keep_from;
    if (source.at_eof || source.fd < 0) return 0;
    if (kept >= source.capacity) {
        // The caller keeps a whole buffer: only enlarging makes room. The
        // readers of this program never get here (they set an over-long value
        // aside instead), so the buffer stays at its size in their hands.
        try {
            source.buffer.resize(source.buffer.size() + source.capacity);
        } catch (const std::exception&) {
            throw_allocation_failure("TextSource buffer", source.buffer.size() + source.capacity);
        }
        source.capacity *= 2;
    }
    const size_t start = aligned_start(source, kept);
    char* data = source.buffer.data();
    if (kept > 0 && start != keep_from) std::memmove(data + start, data + keep_from, kept);
    source.pos = source.pos >= keep_from ? start + (source.pos - keep_from) : start;
    source.end = start + kept;
    keep_from = start;
    for (;;) {
        const size_t room = source.capacity - kept;
        const ssize_t got =
            !source.ranged
                ? ::read(source.fd, data + source.end, room)
                : ::pread(source.fd, data + source.end,
                          static_cast<size_t>(std::min<uint64_t>(
                              room, source.limit - std::min(source.limit, source.bytes_read))),
                          static_cast<off_t>(source.bytes_read));
        if (got > 0) {
            source.end += static_cast<size_t>(got);
            source.bytes_read += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        // A failing device gives no more data; the readers see the end of
        // data, and the error stays recorded for whoever wants to know.
        if (got < 0) source.read_error = errno;
        source.at_eof = true;
        return 0;
    }
}

void close_text_source(TextSource& source) {
    if (source.owns_fd && source.fd >= 0) ::close(source.fd);
    source.fd = -1;
    source.owns_fd = false;
    source.buffer.clear();
    source.buffer.shrink_to_fit();
    source.capacity = 0;
    source.pos = 0;
    source.end = 0;
}

bool read_line_prefix(TextSource& source, std::string& line, size_t keep) {
    line.clear();
    // One byte beyond `keep` is held so that a CR before the line feed of a
    // line that just fits is recognised as part of the line end.
    const size_t held = keep + 1;
    bool any_byte = false;
    bool cut = false;
    for (;;) {
        if (source.pos == source.end) {
            size_t keep_from = source.end;
            if (refill_text_source(source, keep_from) == 0) break;
        }
        const char* start = source.buffer.data() + source.pos;
        const size_t available = source.end - source.pos;
        const void* lf = std::memchr(start, '\n', available);
        any_byte = true;
        const size_t length =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : available;
        const size_t room = held - line.size();
        if (length > room) cut = true;
        line.append(start, length < room ? length : room);
        if (lf != nullptr) {
            source.pos += length + 1;
            if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        source.pos = source.end;
    }
    if (line.size() > keep) line.resize(keep);
    return any_byte;
}

bool read_whole_line(TextSource& source, std::string& line) {
    return read_line_prefix(source, line, SIZE_MAX - 1);
}
