#pragma once

// What the catalogue generators share: their random numbers, which come out
// the same on every machine (xoshiro256** seeded by splitmix64, and a uniform
// draw from exact arithmetic only), and the buffered writer of the nine-column
// records
//
//   id mass aux1 x y z aux2 aux3 aux4
//
// with the id as %d and the eight reals as %.8e, or as % .8e (a blank in
// place of the plus sign).

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue_writer {

// ---- random numbers -------------------------------------------------------

inline uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Xoshiro256 {
    uint64_t s[4];
};

/// Independent streams of one seed.
inline Xoshiro256 seeded_generator(uint64_t seed, uint64_t stream) {
    uint64_t state = seed ^ (stream * 0xD1B54A32D192ED03ull);
    Xoshiro256 g;
    for (uint64_t& word : g.s) word = splitmix64(state);
    return g;
}

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline uint64_t next_bits(Xoshiro256& g) {
    uint64_t* s = g.s;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

/// Uniform on the open interval (0, 1): the 53-bit grid shifted by half a
/// step, so that neither 0 (a radius of 0, log 0) nor 1 can come out.
inline double uniform_open(Xoshiro256& g) {
    return (static_cast<double>(next_bits(g) >> 11) + 0.5) * 0x1.0p-53;
}

/// Uniform on 0 .. bound - 1, bound >= 1 (the slight bias of the remainder
/// is no matter for a test catalogue).
inline uint64_t uniform_below(Xoshiro256& g, uint64_t bound) { return next_bits(g) % bound; }

// ---- records --------------------------------------------------------------

/// How a real is spelled: %.8e (a minus sign only), or % .8e (a blank or a
/// minus sign, so that every real takes the same width).
enum class RealFormat { Minus, Blank };

/// Parses the value of --format: "minus" or "blank".
inline bool parse_real_format(std::string_view text, RealFormat& format) {
    if (text == "minus") {
        format = RealFormat::Minus;
    } else if (text == "blank") {
        format = RealFormat::Blank;
    } else {
        return false;
    }
    return true;
}

constexpr size_t kOutputBlock = size_t{1} << 22;
constexpr size_t kLongestLine = 16 + 8 * 17;

/// A block-buffered output file; `program` names the tool in its messages.
struct Sink {
    std::FILE* file = nullptr;
    std::string name;
    std::string program;
    RealFormat format = RealFormat::Minus;
    std::vector<char> buffer;
    size_t used = 0;
};

[[noreturn]] inline void fail(const Sink& sink, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", sink.program.c_str(), message.c_str());
    std::exit(2);
}

/// Opens `path`, or standard output when it is empty; ends the program with
/// status 2 and a message when it cannot.
inline Sink open_sink(const std::string& path, std::string_view program, RealFormat format) {
    Sink sink;
    sink.program = std::string(program);
    sink.format = format;
    sink.buffer.resize(kOutputBlock);
    if (path.empty()) {
        sink.file = stdout;
        sink.name = "standard output";
    } else {
        sink.file = std::fopen(path.c_str(), "wb");
        sink.name = path;
        if (sink.file == nullptr) fail(sink, sink.name + ": " + std::strerror(errno));
    }
    return sink;
}

inline void flush_sink(Sink& sink) {
    if (sink.used > 0 && std::fwrite(sink.buffer.data(), 1, sink.used, sink.file) != sink.used) {
        fail(sink, sink.name + ": " + std::strerror(errno));
    }
    sink.used = 0;
}

/// Flushes and closes (standard output: flushes); ends the program with
/// status 2 and a message when that fails.
inline void close_sink(Sink& sink) {
    flush_sink(sink);
    if (sink.file == stdout ? std::fflush(stdout) != 0 : std::fclose(sink.file) != 0) {
        fail(sink, sink.name + ": " + std::strerror(errno));
    }
}

/// The %.8e text of `value` (exactly what printf writes), without any blank.
inline char* put_real(char* p, char* end, double value) {
    return std::to_chars(p, end, value, std::chars_format::scientific, 8).ptr;
}

inline void write_record(Sink& sink, int64_t id, const double values[8]) {
    if (sink.buffer.size() - sink.used < kLongestLine) flush_sink(sink);
    char* p = sink.buffer.data() + sink.used;
    char* const end = sink.buffer.data() + sink.buffer.size();
    p = std::to_chars(p, end, id).ptr;
    for (int k = 0; k < 8; ++k) {
        *p++ = ' ';
        if (sink.format == RealFormat::Blank && !std::signbit(values[k])) *p++ = ' ';
        p = put_real(p, end, values[k]);
    }
    *p++ = '\n';
    sink.used = static_cast<size_t>(p - sink.buffer.data());
}

}  // namespace catalogue_writer
