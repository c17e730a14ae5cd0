/*
 * Decodes a descriptor's bytes as they are read, choosing plain text, gzip, zstd or xz by the
 * first bytes and not by a file name. Attaching fills an input block far enough to recognise the
 * format and sets up that format's decoder; each later read goes to one reader per format. The
 * readers share the block, whose unread bytes are [input_pos, input_end): it is refilled from the
 * descriptor, and input_pos moves on by what was used. A reader loops until it has output, so 0
 * means the end of the data, while damaged or truncated data throw.
 */
#include "io/byte_stream.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/error.h"

// The zlib counters are 32-bit: one call gets at most this many bytes in or out.
constexpr size_t kMaxDecoderCall = size_t{1} << 30;

// State for all three libraries, of which only the one matching the stream's format is set up. The
// ready flags and the null zstd pointer tell DecoderDeleter what there is to release.
struct Decoder {
    z_stream gzip{};
    bool gzip_ready = false;
    bool gzip_member_ended = false;
    ZSTD_DStream* zstd = nullptr;
    // Starts at 1 so that input ending before any frame is complete counts as truncated, not as a
    // finished stream.
    size_t zstd_hint = 1;  // 0 once a frame is complete and flushed
    lzma_stream xz = LZMA_STREAM_INIT;
    bool xz_ready = false;
};

void DecoderDeleter::operator()(Decoder* decoder) const noexcept {
    if (decoder == nullptr) return;
    if (decoder->gzip_ready) inflateEnd(&decoder->gzip);
    if (decoder->zstd != nullptr) ZSTD_freeDStream(decoder->zstd);
    if (decoder->xz_ready) lzma_end(&decoder->xz);
    delete decoder;
}

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr unsigned char kXzMagic[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
// Also the smallest input block attach_byte_stream accepts, since a magic is compared within the
// block.
constexpr size_t kLongestMagic = sizeof kXzMagic;

[[noreturn]] void fail(const ByteStream& stream, std::string detail, int error_number = 0) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = stream.subject;
    e.place = stream.format == StreamFormat::Plain
                  ? std::string()
                  : std::string(stream_format_name(stream.format)) + " stream";
    e.detail = std::move(detail);
    e.error_number = error_number;
    throw_error(std::move(e));
}

// bytes_in counts what came from the descriptor, so the message gives the compressed length, not
// the decoded one.
[[noreturn]] void fail_truncated(const ByteStream& stream) {
    fail(stream, "the compressed data end early (truncated file) after " +
                     std::to_string(stream.bytes_in) + " bytes");
}

// Up to `count` bytes of the descriptor into `out`; 0 (and input_eof) at
// its end. A read error throws.
size_t read_from(ByteStream& stream, char* out, size_t count) {
    int error_number = 0;
    const size_t got = read_descriptor(stream.fd, out, count, error_number);
    if (error_number != 0) {
        fail(stream, std::string("read failed: ") + std::strerror(error_number), error_number);
    }
    // A `count` of 0 would look like the end here, so callers ask for at least one byte:
    // refill_input returns early on a full block, read_byte_stream on a zero capacity.
    if (got == 0) stream.input_eof = true;
    stream.bytes_in += got;
    return got;
}

// Reads more of the descriptor into the input block after the unread bytes;
// false at its end.
bool refill_input(ByteStream& stream) {
    if (stream.input_eof) return false;
    // Unread bytes move to the front to make room behind them. With input_pos 5 and input_end 6 in
    // a block of 6, one byte is kept and up to 5 are read after it.
    if (stream.input_pos > 0) {
        const size_t kept = stream.input_end - stream.input_pos;
        std::memmove(stream.input.data(), stream.input.data() + stream.input_pos, kept);
        stream.input_pos = 0;
        stream.input_end = kept;
    }
    // Full of unread bytes: true without a read, because there is still input to use.
    if (stream.input_end == stream.input.size()) return true;
    const size_t got =
        read_from(stream, reinterpret_cast<char*>(stream.input.data()) + stream.input_end,
                  stream.input.size() - stream.input_end);
    stream.input_end += got;
    return got > 0;
}

bool starts_with(const ByteStream& stream, const unsigned char* magic, size_t length) {
    // Too few unread bytes is no match, so an input shorter than a magic is taken as plain text.
    return stream.input_end - stream.input_pos >= length &&
           std::memcmp(stream.input.data() + stream.input_pos, magic, length) == 0;
}

size_t read_plain(ByteStream& stream, char* out, size_t capacity) {
    // The bytes read to recognise the format are data too and go out first, over several calls
    // when `capacity` is smaller.
    if (stream.input_pos < stream.input_end) {
        const size_t n = std::min(capacity, stream.input_end - stream.input_pos);
        std::memcpy(out, stream.input.data() + stream.input_pos, n);
        stream.input_pos += n;
        return n;
    }
    // Past the first block the bytes go straight to the caller.
    if (stream.input_eof) return 0;
    return read_from(stream, out, capacity);
}

// Reads a file of one or more gzip members as one run of bytes. gzip_member_ended lives in the
// decoder because a member's last bytes are returned before the next member is looked for, in a
// later call.
size_t read_gzip(ByteStream& stream, char* out, size_t capacity) {
    Decoder& d = *stream.decoder;
    z_stream& z = d.gzip;
    for (;;) {
        if (stream.input_pos == stream.input_end) refill_input(stream);
        const size_t available = stream.input_end - stream.input_pos;
        if (d.gzip_member_ended) {
            // Nothing after a complete member is the regular end.
            if (available == 0) return 0;
            // Another member follows; anything else after a member is an error.
            if (available < sizeof kGzipMagic && !stream.input_eof) {
                // One byte cannot tell whether a member follows, as its magic may be split between
                // two reads. The byte is kept and the test repeated with more input, or at the end
                // of it.
                refill_input(stream);
                continue;
            }
            if (!starts_with(stream, kGzipMagic, sizeof kGzipMagic)) {
                fail(stream, "bytes after the end of the last gzip member, at byte " +
                                 std::to_string(stream.bytes_in - available) +
                                 ", are not a gzip member");
            }
            // Keeps the decoder's memory and gzip mode and readies it for a new header; without it
            // inflate would go on reporting the end of the old member.
            inflateReset(&z);
            d.gzip_member_ended = false;
        }
        z.next_in = stream.input.data() + stream.input_pos;
        // Input beyond the limit is not lost: input_pos advances only by what inflate took, so the
        // rest goes in on a later round.
        z.avail_in = static_cast<uInt>(std::min(available, kMaxDecoderCall));
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = static_cast<uInt>(std::min(capacity, kMaxDecoderCall));
        const uInt given_out = z.avail_out;
        const uInt given_in = z.avail_in;
        const int status = inflate(&z, Z_NO_FLUSH);
        stream.input_pos += given_in - z.avail_in;
        const size_t produced = given_out - z.avail_out;
        if (status == Z_STREAM_END) {
            d.gzip_member_ended = true;
        } else if (status == Z_MEM_ERROR) {
            throw_allocation_failure("gzip decoder", 0);
        } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
            fail(stream, std::string("corrupt compressed data: ") +
                             (z.msg != nullptr ? z.msg : "invalid data"));
        } else if (produced == 0 && stream.input_pos == stream.input_end && stream.input_eof) {
            // Z_OK or Z_BUF_ERROR with all input used and none to come.
            fail_truncated(stream);
        }
        // Output is returned before a truncation is reported: if the data end early after 500
        // decoded bytes, those are returned first and a later call, producing nothing, throws.
        if (produced > 0) return produced;
    }
}

// Frames that follow one another need no reset as gzip members do: ZSTD_decompressStream starts
// the next frame itself when given more input.
size_t read_zstd(ByteStream& stream, char* out, size_t capacity) {
    Decoder& d = *stream.decoder;
    for (;;) {
        if (stream.input_pos == stream.input_end) refill_input(stream);
        ZSTD_inBuffer in{stream.input.data() + stream.input_pos,
                         stream.input_end - stream.input_pos, 0};
        // Both conditions are needed. With no input but a nonzero hint, the decoder may still hold
        // output to flush, or the frame is incomplete; the call below finds out which.
        if (in.size == 0 && d.zstd_hint == 0) return 0;
        ZSTD_outBuffer o{out, capacity, 0};
        const size_t result = ZSTD_decompressStream(d.zstd, &o, &in);
        stream.input_pos += in.pos;
        if (ZSTD_isError(result)) {
            if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) {
                throw_allocation_failure("zstd decoder", 0);
            }
            fail(stream, std::string("corrupt compressed data: ") + ZSTD_getErrorName(result));
        }
        d.zstd_hint = result;
        if (o.pos > 0) return o.pos;
        // The decoder got no input, gave no output and still wants more, so the frame can't be
        // completed.
        if (in.size == 0 && stream.input_eof && result != 0) fail_truncated(stream);
    }
}

size_t read_xz(ByteStream& stream, char* out, size_t capacity) {
    Decoder& d = *stream.decoder;
    lzma_stream& x = d.xz;
    for (;;) {
        // LZMA_STREAM_END may come together with the last bytes; they are returned then, and the
        // next call stops here without calling lzma_code again.
        if (stream.finished) return 0;
        if (stream.input_pos == stream.input_end) refill_input(stream);
        x.next_in = stream.input.data() + stream.input_pos;
        x.avail_in = stream.input_end - stream.input_pos;
        x.next_out = reinterpret_cast<uint8_t*>(out);
        // No kMaxDecoderCall here: liblzma's counters are size_t.
        x.avail_out = capacity;
        // The concatenated-streams decoder learns of the end only from FINISH.
        const lzma_action action = x.avail_in == 0 && stream.input_eof ? LZMA_FINISH : LZMA_RUN;
        const size_t given_in = x.avail_in;
        const lzma_ret status = lzma_code(&x, action);
        stream.input_pos += given_in - x.avail_in;
        const size_t produced = capacity - x.avail_out;
        switch (status) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                stream.finished = true;
                break;
            case LZMA_MEM_ERROR:
                throw_allocation_failure("xz decoder", 0);
            case LZMA_BUF_ERROR:
                // liblzma gives this status only when calls in a row make no progress. As empty
                // input is refilled before each call and there is room for output, the input has
                // ended inside a stream. fail_truncated and fail don't return, so these cases need
                // no break.
                fail_truncated(stream);
            case LZMA_MEMLIMIT_ERROR:
                fail(stream, "the stream needs more memory than allowed");
            case LZMA_FORMAT_ERROR:
                fail(stream, "bytes after the end of the last xz stream are not an xz stream");
            case LZMA_OPTIONS_ERROR:
                fail(stream, "unsupported compression options");
            case LZMA_DATA_ERROR:
                // Also a failed integrity check (CRC32, CRC64 or SHA-256) of a block.
                fail(stream,
                     "corrupt compressed data (the xz data are damaged or fail their "
                     "integrity check)");
            case LZMA_PROG_ERROR:
                fail(stream, "the xz decoder refused its input (a fault of this program)");
            default:
                fail(stream, "corrupt compressed data (the xz decoder's status " +
                                 std::to_string(static_cast<int>(status)) + ")");
        }
        if (produced > 0) return produced;
    }
}

}  // namespace

const char* stream_format_name(StreamFormat format) {
    switch (format) {
        case StreamFormat::Plain:
            return "text";
        case StreamFormat::Gzip:
            return "gzip";
        case StreamFormat::Zstd:
            return "zstd";
        case StreamFormat::Xz:
            return "xz";
    }
    return "text";
}

// With `owns_fd` the descriptor belongs to the stream from here on and is closed even when this
// throws. `fd` must not be one the stream already owns, as that is closed first.
void attach_byte_stream(ByteStream& stream, int fd, bool owns_fd, std::string subject,
                        size_t input_bytes) {
    // Comes before the assignment, which overwrites the old descriptor and its ownership.
    close_byte_stream(stream);
    stream = ByteStream{};
    stream.fd = fd;
    stream.owns_fd = owns_fd;
    stream.subject = std::move(subject);
    try {
        // With a smaller block the loop below would never end: at size 4, input_end stays at 4,
        // below 6, while refill_input returns true for a full block.
        if (input_bytes < kLongestMagic) input_bytes = kLongestMagic;
        try {
            stream.input.resize(input_bytes);
        } catch (const std::bad_alloc&) {
            throw_allocation_failure("catalogue input buffer", input_bytes);
        }
        // A pipe may hand out its first bytes one at a time.
        while (stream.input_end < kLongestMagic && refill_input(stream)) {
        }
        if (starts_with(stream, kGzipMagic, sizeof kGzipMagic)) {
            stream.format = StreamFormat::Gzip;
        } else if (starts_with(stream, kZstdMagic, sizeof kZstdMagic)) {
            stream.format = StreamFormat::Zstd;
        } else if (starts_with(stream, kXzMagic, sizeof kXzMagic)) {
            stream.format = StreamFormat::Xz;
        }
        // Plain text needs no decoder; the bytes already in the block wait for read_plain.
        if (stream.format == StreamFormat::Plain) return;
        Decoder* decoder = new (std::nothrow) Decoder;
        if (decoder == nullptr) throw_allocation_failure("decoder", sizeof(Decoder));
        // Handed over before the library is initialised, so that the catch block's close frees it
        // if that fails.
        stream.decoder.reset(decoder);
        bool ready = false;
        switch (stream.format) {
            case StreamFormat::Gzip:
                // 16 + 15: a gzip wrapper, the largest window.
                ready = inflateInit2(&decoder->gzip, 16 + MAX_WBITS) == Z_OK;
                decoder->gzip_ready = ready;
                break;
            case StreamFormat::Zstd:
                decoder->zstd = ZSTD_createDStream();
                ready = decoder->zstd != nullptr && !ZSTD_isError(ZSTD_initDStream(decoder->zstd));
                break;
            case StreamFormat::Xz:
                // UINT64_MAX sets no memory limit, and LZMA_CONCATENATED makes the decoder go on
                // to a following stream instead of stopping after the first.
                ready = lzma_stream_decoder(&decoder->xz, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
                decoder->xz_ready = ready;
                break;
            case StreamFormat::Plain:
                break;
        }
        if (!ready) throw_allocation_failure("decoder", 0);
    } catch (...) {
        close_byte_stream(stream);
        throw;
    }
}

// Gives bytes as they stand in the file, still compressed, without using them up or reading more:
// asking for 100 when 6 are buffered gives 6.
std::string peek_raw_bytes(const ByteStream& stream, size_t count) {
    const size_t n = std::min(count, stream.input_end - stream.input_pos);
    return std::string(reinterpret_cast<const char*>(stream.input.data() + stream.input_pos), n);
}

size_t read_byte_stream(ByteStream& stream, char* out, size_t capacity) {
    // Leaves `finished` alone, since a call without room says nothing about the end of the data.
    if (capacity == 0 || stream.fd < 0) return 0;
    size_t produced = 0;
    switch (stream.format) {
        case StreamFormat::Plain:
            produced = read_plain(stream, out, capacity);
            break;
        case StreamFormat::Gzip:
            produced = read_gzip(stream, out, capacity);
            break;
        case StreamFormat::Zstd:
            produced = read_zstd(stream, out, capacity);
            break;
        case StreamFormat::Xz:
            produced = read_xz(stream, out, capacity);
            break;
    }
    // Covers the formats whose readers don't set it; read_xz may have set it already, along with
    // its last bytes.
    if (produced == 0) stream.finished = true;
    stream.bytes_out += produced;
    return produced;
}

// May be called again, as the descriptor is then -1. The format, `finished` and the byte counts
// keep their values for the caller to look at.
void close_byte_stream(ByteStream& stream) {
    stream.decoder.reset();
    if (stream.owns_fd && stream.fd >= 0) ::close(stream.fd);
    stream.fd = -1;
    stream.owns_fd = false;
    stream.input.clear();
    // clear() alone would keep the block's memory.
    stream.input.shrink_to_fit();
    stream.input_pos = stream.input_end = 0;
}

// Makes one successful read, which may give fewer bytes than asked, as from a pipe. Since 0 stands
// for the end and for a failure alike, the caller must look at error_number.
size_t read_descriptor(int fd, char* out, size_t count, int& error_number) {
    error_number = 0;
    for (;;) {
        const ssize_t got = ::read(fd, out, count);
        if (got >= 0) return static_cast<size_t>(got);
        // A read interrupted by a signal before any byte came is tried again.
        if (errno != EINTR) {
            error_number = errno;
            return 0;
        }
    }
}
