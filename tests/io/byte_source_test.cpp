#include "io/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>

#include "base/error.h"
#include "io/text_source.h"
#include "support/run_program.h"

namespace {

std::string random_bytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text(count, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    return text;
}

// Every block of a source, joined, with the padding after each checked.
std::string all_blocks(ByteSource& source) {
    std::string joined;
    const char* data = nullptr;
    while (const size_t got = next_block(source, data)) {
        const char* const buffer = source.buffer.get();
        EXPECT_GE(data, buffer);
        EXPECT_LE(static_cast<size_t>(data + got - buffer) + kBytePadding, source.buffer_size);
        joined.append(data, got);
    }
    return joined;
}

// Refills that keep any tail of the window: the kept bytes move with their
// offsets, the new ones follow them, the window never holds more than the
// capacity, and the padding after it stays inside the buffer, whatever the
// buffer's size and wherever the page shift puts the kept bytes.
TEST(TextSourceRefill, KeptBytesStayTheFilesBytesAtTheirOffsets) {
    const std::string text = random_bytes(40000, 7);
    TempDir dir;
    const auto path = dir.path / "bytes";
    write_text_file(path, text);
    for (const size_t buffer :
         {size_t{2}, size_t{3}, size_t{100}, size_t{4095}, size_t{4096}, size_t{9000}}) {
        for (const bool range : {false, true}) {
            std::mt19937 random(static_cast<uint32_t>(buffer));
            TextSource source;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (range) {
                attach_text_range(source, fd, 5, text.size() - 3, buffer);
            } else {
                attach_text_source(source, fd, buffer);
            }
            const uint64_t last = range ? text.size() - 3 : text.size();
            for (;;) {
                size_t keep_from = source.pos + random() % (source.end - source.pos + 1);
                const size_t before = source.end - keep_from;
                if (before >= source.capacity) keep_from = source.end;
                const size_t got = refill_text_source(source, keep_from);
                const uint64_t first = source.bytes.offset - (source.end - keep_from);
                ASSERT_LE(source.end - keep_from, source.capacity);
                ASSERT_LE(source.end + kBytePadding, source.bytes.buffer_size);
                ASSERT_EQ(std::string(source.data + keep_from, source.end - keep_from),
                          text.substr(first, source.end - keep_from))
                    << "buffer " << buffer << " at " << first;
                source.pos = keep_from + (source.end - keep_from) / 2;
                if (got == 0) break;
            }
            EXPECT_EQ(source.bytes.offset, last) << "buffer " << buffer;
            EXPECT_TRUE(source.at_eof);
            close_text_source(source);
            ::close(fd);
        }
    }
}

// A descriptor gives its bytes as they come (a pipe written in pieces); a
// range gives exactly its bytes and, where the file is shorter than the
// range, fails as a changed catalogue; a descriptor that cannot be read
// ends its bytes and keeps the errno.
TEST(ByteSourceBlocks, DescriptorsRangesAndTheirEnds) {
    const std::string text = random_bytes(300000, 11);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::thread writer([&] {
        for (size_t at = 0; at < text.size(); at += 777) {
            const size_t n = std::min<size_t>(777, text.size() - at);
            ASSERT_EQ(::write(pipe_fds[1], text.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(pipe_fds[1]);
    });
    ByteSource piped;
    open_descriptor_source(piped, pipe_fds[0], 5000, "pipe");
    EXPECT_EQ(all_blocks(piped), text);
    EXPECT_EQ(piped.read_error, 0);
    writer.join();
    ::close(pipe_fds[0]);

    TempDir dir;
    write_text_file(dir.path / "file", text);
    const int fd = ::open((dir.path / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ByteSource range;
    open_file_range(range, fd, 1000, 250001, 4096, "file");
    EXPECT_EQ(all_blocks(range), text.substr(1000, 249001));
    open_file_range(range, fd, 1000, text.size() + 1, 4096, "file");
    try {
        all_blocks(range);
        ADD_FAILURE() << "a range past the file's end was read as complete";
    } catch (const StarprofileError& failure) {
        EXPECT_EQ(failure.error().kind, ErrorKind::CatalogueChanged);
        EXPECT_EQ(failure.error().subject, "file");
    }
    ::close(fd);

    const int directory = ::open(dir.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ByteSource unreadable;
    open_descriptor_source(unreadable, directory, 64, "directory");
    EXPECT_EQ(all_blocks(unreadable), "");
    EXPECT_EQ(unreadable.read_error, EISDIR);
    ::close(directory);
}

}  // namespace
