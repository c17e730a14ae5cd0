#include "io/line_cursor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/error.h"
#include "base/vector_paths.h"
#include "io/separators.h"

namespace {

// Appends [p, end) to the line put together: verbatim up to
// kVerbatimLineBytes, then with blank runs folded, up to the limit.
void keep(LineCursor& cursor, Line& line, const char* p, const char* end) {
    std::string& joined = cursor.joined;
    if (line.cut) return;
    try {
        if (joined.size() < kVerbatimLineBytes) {
            const size_t n =
                std::min(static_cast<size_t>(end - p), kVerbatimLineBytes - joined.size());
            joined.append(p, n);
            p += n;
        }
        while (p < end) {
            if (is_blank(*p) && !joined.empty() && is_blank(joined.back())) {
                p = skip_blank_run(p, end);
                continue;
            }
            const char* run = p + 1;
            while (run < end && !is_blank(*run)) ++run;
            if (run < end) ++run;  // one blank of the run that follows
            const size_t room = cursor.limit - std::min(cursor.limit, joined.size());
            const size_t n = std::min(static_cast<size_t>(run - p), room);
            joined.append(p, n);
            if (n < static_cast<size_t>(run - p)) {
                line.cut = true;
                return;
            }
            p = run;
        }
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("text catalogue line",
                                 joined.size() + static_cast<size_t>(end - p));
    }
}

// The first line feed at or after p in the block, or nullptr. Lines of
// catalogues are short: with SSE2 the feeds of 64 bytes are found at once
// and kept for the lines that follow, instead of a search a line.
const char* next_line_feed(LineCursor& cursor, const char* p) {
#if STARPROFILE_VECTOR_SUMS
    for (;;) {
        const char* const window = cursor.lf_window;
        if (window != nullptr && p >= window && p < window + 64) {
            const uint64_t bits = cursor.lf_bits & (~uint64_t{0} << (p - window));
            if (bits != 0) return window + std::countr_zero(bits);
            p = window + 64;
        }
        if (p >= cursor.end) return nullptr;
        static_assert(kBytePadding >= 64, "a window of 64 bytes from any byte of a block");
        const __m128i feed = _mm_set1_epi8('\n');
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            bits |= static_cast<uint64_t>(
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))))
                    << (16 * k);
        }
        const auto left = static_cast<size_t>(cursor.end - p);
        if (left < 64) bits &= (uint64_t{1} << left) - 1;
        cursor.lf_window = p;
        cursor.lf_bits = bits;
    }
#else
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(cursor.end - p)));
#endif
}

// Makes the next block current; false at the end of the bytes.
bool next_block_of(LineCursor& cursor) {
    cursor.block_start += static_cast<uint64_t>(cursor.end - cursor.block);
    const char* data = nullptr;
    const size_t got = next_block(*cursor.source, data);
    cursor.block = cursor.p = data;
    cursor.end = data == nullptr ? nullptr : data + got;
    cursor.lf_window = nullptr;
    if (got == 0) {
        cursor.at_end = true;
        cursor.block = cursor.p = cursor.end = nullptr;
        return false;
    }
    return true;
}

// The line put together in `joined`, ended by its LF (`lf`) or by the end of
// the bytes (a CR it ends with stays).
void hand_out_joined(LineCursor& cursor, Line& line, bool lf) {
    std::string& joined = cursor.joined;
    if (lf && !line.cut && !joined.empty() && joined.back() == '\r') joined.pop_back();
    // Room for a scanner's word loads past the end, which are no data.
    joined.append(kBytePadding, '\0');
    line.begin = joined.data();
    line.end = line.begin + joined.size() - kBytePadding;
    line.data_end = line.end;
}

}  // namespace

void start_lines(LineCursor& cursor, ByteSource& source, uint64_t offset, size_t limit,
                 uint64_t stop) {
    cursor = LineCursor{};
    cursor.source = &source;
    cursor.block_start = offset;
    cursor.stop = stop;
    cursor.limit = std::max(limit, kVerbatimLineBytes);
}

bool next_line(LineCursor& cursor, Line& line) {
    if (cursor.at_end) return false;
    if (cursor.p == cursor.end && !next_block_of(cursor)) return false;
    line = Line{};
    line.start = cursor.block_start + static_cast<uint64_t>(cursor.p - cursor.block);
    if (line.start >= cursor.stop) return false;
    line.number = ++cursor.lines;
    const char* lf = next_line_feed(cursor, cursor.p);
    if (lf != nullptr && static_cast<size_t>(lf - cursor.p) <= cursor.limit) {
        line.begin = cursor.p;
        line.end = lf > cursor.p && lf[-1] == '\r' ? lf - 1 : lf;
        line.data_end = cursor.end;
        cursor.p = lf + 1;
        return true;
    }
    cursor.joined.clear();
    // A line longer than the limit is kept as one that crosses blocks is,
    // so that where the blocks fall never changes what a line reads as.
    if (lf != nullptr) {
        keep(cursor, line, cursor.p, lf);
        cursor.p = lf + 1;
        hand_out_joined(cursor, line, true);
        return true;
    }
    for (;;) {
        keep(cursor, line, cursor.p, cursor.end);
        if (!next_block_of(cursor)) {
            hand_out_joined(cursor, line, false);
            return true;
        }
        lf = static_cast<const char*>(
            std::memchr(cursor.p, '\n', static_cast<size_t>(cursor.end - cursor.p)));
        if (lf != nullptr) {
            keep(cursor, line, cursor.p, lf);
            cursor.p = lf + 1;
            hand_out_joined(cursor, line, true);
            return true;
        }
    }
}

bool skip_rest_of_line(LineCursor& cursor) {
    for (;;) {
        if (cursor.p == cursor.end && !next_block_of(cursor)) return false;
        // Bytes at and past `stop` start no line of this cursor's: a line
        // end there is not looked for.
        const uint64_t offset = cursor.block_start + static_cast<uint64_t>(cursor.p - cursor.block);
        if (offset >= cursor.stop) return false;
        const size_t before_stop = static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(cursor.end - cursor.p), cursor.stop - offset));
        const char* lf = static_cast<const char*>(std::memchr(cursor.p, '\n', before_stop));
        if (lf != nullptr) {
            cursor.p = lf + 1;
            return true;
        }
        cursor.p += before_stop;
    }
}
