// The gzip, zstd and xz decoders of ByteStream. With the first input byte
// even, the rest is a stream as it might lie on disk, decoded with two
// different buffer sizes: both must give the same bytes, or fail alike, and
// neither may crash or leak. With it odd, the rest is compressed here (as one
// or several members, frames or streams) and must decode to itself.
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "io/byte_stream.h"

namespace {

// Outcome of one decode. After a failure, bytes still holds what came out before the error.
struct Decoded {
    std::string bytes;
    bool failed = false;
    std::string error;
};

// Runs stored through a ByteStream over an in-memory file until a read returns 0. A
// StarprofileError becomes part of the result, so that the caller can compare failures between
// runs.
Decoded decode(std::string_view stored, size_t input_bytes, size_t output_bytes) {
    Decoded d;
    const int fd = fuzz::memory_file(stored);
    ByteStream stream;
    std::string out(output_bytes, '\0');
    try {
        attach_byte_stream(stream, fd, true, "fuzz", input_bytes);
        for (;;) {
            const size_t got = read_byte_stream(stream, out.data(), out.size());
            if (got == 0) break;
            // The size is tested after the append, so the result can pass 64 MiB by up to one
            // output buffer, and runs with different buffers can stop at different lengths.
            d.bytes.append(out.data(), got);
            // A few bytes of input can stand for a great many of output.
            if (d.bytes.size() > (size_t{64} << 20)) break;
        }
    } catch (const StarprofileError& e) {
        d.failed = true;
        d.error = e.error().detail;
    }
    // Placed after the catch so that it also runs when attaching or reading threw.
    close_byte_stream(stream);
    return d;
}

std::string compressed(std::string_view text, int format, int pieces) {
    std::string out;
    // The added 1 makes the pieces cover the whole text despite the rounding down: 10 bytes in 3
    // pieces give a size of 4, hence parts of 4, 4 and 2.
    const size_t size = text.size() / static_cast<size_t>(pieces) + 1;
    for (int i = 0; i < pieces; ++i) {
        // substr throws when its start lies past the end, hence the min: with 1 byte in 3 pieces
        // the third start, 2, becomes 1. The part is then empty but still yields a complete
        // member.
        const std::string_view part =
            text.substr(std::min(text.size(), static_cast<size_t>(i) * size), size);
        std::string piece;
        if (format == 0) {
            z_stream z{};
            // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one. The
            // level rises with each piece.
            deflateInit2(&z, 1 + i, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // The single Z_FINISH call below must end the stream, so the whole output has to fit
            // at once.
            piece.resize(deflateBound(&z, part.size()) + 64);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
            z.avail_in = static_cast<uInt>(part.size());
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
            piece.resize(z.total_out);
            deflateEnd(&z);
        } else if (format == 1) {
            piece.resize(ZSTD_compressBound(part.size()));
            const size_t n =
                ZSTD_compress(piece.data(), piece.size(), part.data(), part.size(), 1 + i);
            FUZZ_CHECK(!ZSTD_isError(n), "ZSTD_compress");
            piece.resize(n);
        } else {
            // n is the write position in piece: it starts at 0 and ends as the encoded length.
            piece.resize(lzma_stream_buffer_bound(part.size()));
            size_t n = 0;
            FUZZ_CHECK(lzma_easy_buffer_encode(
                           static_cast<uint32_t>(i), LZMA_CHECK_CRC32, nullptr,
                           reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                           reinterpret_cast<uint8_t*>(piece.data()), &n, piece.size()) == LZMA_OK,
                       "lzma_easy_buffer_encode");
            piece.resize(n);
        }
        out += piece;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The size table has 16 entries, so the low four bits choose the input buffer and the high
    // four the output buffer: 0x3A gives 64 and 4.
    const size_t input_a = fuzz::pick_buffer_bytes(data[1]);
    const size_t output_a = fuzz::pick_buffer_bytes(static_cast<uint8_t>(data[1] >> 4));
    const size_t input_b = fuzz::pick_buffer_bytes(data[2]);
    const size_t output_b = fuzz::pick_buffer_bytes(static_cast<uint8_t>(data[2] >> 4));
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);

    if (data[0] % 2 == 0) {
        const Decoded a = decode(rest, input_a, output_a);
        const Decoded b = decode(rest, input_b, output_b);
        // Only the fact of failing must agree; messages and partial output may differ.
        FUZZ_CHECK(a.failed == b.failed, "buffers %zu/%zu: %s; buffers %zu/%zu: %s", input_a,
                   output_a, a.failed ? a.error.c_str() : "decoded", input_b, output_b,
                   b.failed ? b.error.c_str() : "decoded");
        if (!a.failed) {
            const size_t cap = size_t{64} << 20;
            // Runs cut off at the cap may differ in length, so only their first 64 MiB are
            // compared.
            FUZZ_CHECK(a.bytes.substr(0, cap) == b.bytes.substr(0, cap),
                       "%zu bytes with buffers %zu/%zu, %zu with %zu/%zu", a.bytes.size(), input_a,
                       output_a, b.bytes.size(), input_b, output_b);
        }
        return 0;
    }
    // Bit 0 is already spent on the mode. For example, 11 gives format 5 % 3 = 2, which is xz, and
    // 1 + 1 % 3 = 2 pieces.
    const int format = (data[0] >> 1) % 3;
    const int pieces = 1 + (data[0] >> 3) % 3;
    const std::string stored = compressed(rest, format, pieces);
    const Decoded d = decode(stored, input_a, output_a);
    FUZZ_CHECK(!d.failed, "format %d, %d pieces: %s", format, pieces, d.error.c_str());
    // Comparing the whole text relies on the input being no longer than the cap in decode.
    FUZZ_CHECK(d.bytes == rest, "format %d, %d pieces: %zu bytes back of %zu", format, pieces,
               d.bytes.size(), rest.size());
    return 0;
}
