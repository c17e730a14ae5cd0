#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The bytes of a catalogue read once from start to end: a file, a pipe, a
/// FIFO or standard input, plain or compressed with gzip, zstd or xz. The
/// compression is recognised by the stream's first bytes, whatever the name:
/// 1f 8b (gzip), 28 b5 2f fd (zstd), fd 37 7a 58 5a 00 (xz). Nothing is read
/// twice and nothing is decompressed twice; the stream holds one input block
/// and the decoder's own state.
///
/// Gzip streams may hold several members one after another and zstd streams
/// several frames (skippable frames too), as their tools write them; an xz
/// file may hold several concatenated streams. Every failure throws
/// StarprofileError with kind Catalogue, `subject` the stream's name, `place`
/// the format ("gzip stream", ...) and `detail` the problem (a truncated
/// stream, a corrupt block, bytes after the end that belong to no member), or
/// the allocation failure when the decoder cannot have its memory.

enum class StreamFormat : uint8_t { Plain, Gzip, Zstd, Xz };

/// "text", "gzip", "zstd", "xz".
const char* stream_format_name(StreamFormat format);

/// The decoder's state; defined beside the decoders.
struct Decoder;
struct DecoderDeleter {
    void operator()(Decoder* decoder) const noexcept;
};

struct ByteStream {
    int fd = -1;
    bool owns_fd = false;  // close_byte_stream closes fd only when set
    std::string subject;   // the stream's name in messages
    StreamFormat format = StreamFormat::Plain;
    std::vector<unsigned char> input;  // bytes read from fd, not yet decoded
    size_t input_pos = 0, input_end = 0;
    bool input_eof = false;  // fd has reported its end
    bool finished = false;   // the decoded data have ended
    uint64_t bytes_in = 0;   // read from fd so far
    uint64_t bytes_out = 0;  // handed out by read_byte_stream so far
    std::unique_ptr<Decoder, DecoderDeleter> decoder;
};

constexpr size_t kByteStreamInputBytes = size_t{1} << 18;

/// Starts reading an open descriptor: reads the first bytes, recognises the
/// format and sets up its decoder. The descriptor is closed by
/// close_byte_stream when `owns_fd` (also when this throws).
void attach_byte_stream(ByteStream& stream, int fd, bool owns_fd, std::string subject,
                        size_t input_bytes = kByteStreamInputBytes);

/// The first undecoded bytes as read from the descriptor (at most `count`;
/// fewer when the stream is shorter), before any has been decoded.
std::string peek_raw_bytes(const ByteStream& stream, size_t count);

/// Up to `capacity` decoded bytes into `out`; 0 only at the end of the data.
/// Waits for a pipe as long as it stays open. A read error of the descriptor
/// throws (kind Catalogue, with its errno).
size_t read_byte_stream(ByteStream& stream, char* out, size_t capacity);

/// One read() of up to `count` bytes of `fd` into `out`, again when a signal
/// interrupts it: the bytes it gave, 0 at the end; a failure gives 0 and
/// sets `error_number` to its errno (else 0). Throws nothing.
size_t read_descriptor(int fd, char* out, size_t count, int& error_number);

/// Frees the decoder and closes the descriptor when owned. Safe to call twice.
void close_byte_stream(ByteStream& stream);
