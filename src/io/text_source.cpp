/*
 * Feeds a text reader from a descriptor or a file range through one buffer, whose unread bytes are
 * [pos, end). Opening or attaching sets up the ByteSource and then the cursor over its buffer;
 * refill_text_source moves the bytes still wanted and reads more behind them. The line functions
 * at the end run on pass_line, which refills as it goes.
 */
#include "io/text_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Call it only after the ByteSource is set up, as it takes the buffer's address from there.
void start_cursor(TextSource& source) {
    source.data = source.bytes.buffer.get();
    source.capacity = source.bytes.capacity;
    source.pos = 0;
    source.end = 0;
    source.at_eof = false;
}

}  // namespace

bool open_text_source(TextSource& source, const char* path, size_t buffer_bytes) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    source.owns_fd = false;
    if (fd < 0) return false;
    try {
        // If this throws, the source does not own the descriptor yet, so it is closed here.
        // Attaching also clears owns_fd, which is why the flag is set only afterwards.
        attach_text_source(source, fd, buffer_bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    source.owns_fd = true;
    return true;
}

void attach_text_source(TextSource& source, int fd, size_t buffer_bytes) {
    source.owns_fd = false;
    open_descriptor_source(source.bytes, fd, buffer_bytes, std::string(), kTextSourceBufferPlace);
    start_cursor(source);
}

void attach_text_range(TextSource& source, int fd, uint64_t offset, uint64_t limit,
                       size_t buffer_bytes) {
    source.owns_fd = false;
    open_file_range(source.bytes, fd, offset, limit, buffer_bytes, std::string());
    start_cursor(source);
}

size_t refill_text_source(TextSource& source, size_t& keep_from) {
    if (keep_from > source.end) keep_from = source.end;
    const size_t kept = source.end - keep_from;
    // A full buffer also gives 0, with at_eof still false, so 0 alone does not prove the end of
    // the data.
    if (source.at_eof || source.data == nullptr || kept >= source.capacity) return 0;
    ByteSource& bytes = source.bytes;
    const size_t start = window_start(bytes, kept);
    char* const data = source.data;
    if (kept > 0 && start != keep_from) std::memmove(data + start, data + keep_from, kept);
    // pos keeps its distance from keep_from: with keep_from 100, pos 120 and start 8 it becomes
    // 28. A pos before the kept bytes moves to their start.
    source.pos = source.pos >= keep_from ? start + (source.pos - keep_from) : start;
    source.end = start + kept;
    keep_from = start;
    // Leaves kBytePadding bytes free behind the data, since readers may look that far past `end`.
    const size_t room =
        std::min(source.capacity - kept, bytes.buffer_size - kBytePadding - source.end);
    int error_number = 0;
    const size_t got = read_some(bytes, data + source.end, room, error_number);
    source.end += got;
    if (got == 0) {
        // A failing device gives no more data; the readers see the end of
        // data, and the error stays recorded for whoever wants to know.
        if (error_number != 0) bytes.read_error = error_number;
        source.at_eof = true;
    }
    return got;
}

void close_text_source(TextSource& source) {
    if (source.owns_fd && source.bytes.fd >= 0) ::close(source.bytes.fd);
    source.owns_fd = false;
    // With the descriptor and data cleared, a second close does nothing and a refill returns 0.
    source.bytes.fd = -1;
    source.bytes.buffer.reset();
    source.data = nullptr;
    source.capacity = 0;
    source.pos = 0;
    source.end = 0;
}

bool read_line_prefix(TextSource& source, std::string& line, size_t keep) {
    line.clear();
    // One byte beyond `keep` is held so that a CR before the line feed of a
    // line that just fits is recognised as part of the line end.
    const size_t held = keep + 1;
    bool cut = false;
    const LineEnd found = pass_line(source, [&](const char* start, size_t length) {
        const size_t room = held - line.size();
        if (length > room) cut = true;
        line.append(start, std::min(length, room));
    });
    // With keep 3, `abc` CR LF is held as four bytes and loses its CR here. A CR at the end of the
    // data with no line feed after it is not removed here.
    if (found == LineEnd::LineFeed && !cut && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > keep) line.resize(keep);
    return found != LineEnd::NoLine;
}

bool read_whole_line(TextSource& source, std::string& line) {
    // One below SIZE_MAX, because read_line_prefix adds 1 and would otherwise wrap to 0.
    return read_line_prefix(source, line, SIZE_MAX - 1);
}
