// The text readers on several threads against the one-pass reader on the same
// bytes: the same particles bit for bit, the same header and notes, or the
// same first failure with the same message. The chunked reader of regular
// files for any thread count, chunk size and buffer size (chunk boundaries
// inside values, CR LF pairs, blank and comment lines, the header, lines
// longer than the buffer); compressed text decoded ahead of the parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/byte_stream.h"
#include "io/reader.h"
#include "io/reader_fixtures.h"
#include "io/text_catalogue.h"
#include "support/run_program.h"

namespace {

// What a read gives: its failure, or its particles and report.
struct Outcome {
    // After a failed read, set and report keep whatever the reader left in them; same_outcome
    // looks at them only when both reads succeeded.
    bool failed = false;
    Error error;
    ParticleSet set;
    ReadReport report;
};

// Gives the expected outcome that the tests hold other reads against. With decode_ahead set, it
// becomes the read under test in the compressed case. Only StarprofileError is turned into an
// outcome; another exception leaves the function and ends the test.
Outcome one_pass(const std::string& path, const TextLayout& layout, bool decode_ahead = false,
                 size_t buffer_bytes = kTextBufferBytes) {
    Outcome o;
    ByteStream stream;
    try {
        attach_byte_stream(stream, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), true, path);
        read_text_catalogue(stream, layout, o.set, o.report, buffer_bytes, decode_ahead);
    } catch (const StarprofileError& e) {
        o.failed = true;
        o.error = e.error();
    }
    // The catch block does not return, so the stream is closed here after a failed read as well as
    // after a good one.
    close_byte_stream(stream);
    return o;
}

// Counterpart of one_pass that goes straight to read_text_file, so that a test can force chunk and
// buffer sizes far smaller than would otherwise be used.
Outcome chunked(const std::string& path, const TextLayout& layout, int threads,
                uint64_t chunk_bytes, size_t buffer_bytes) {
    Outcome o;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The reader takes the size from its caller. Seeking to the end also leaves the descriptor's
    // offset there, so the reader has to position its own reads and cannot count on starting at
    // offset zero.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    try {
        read_text_file(fd, static_cast<uint64_t>(size), path, layout, threads, o.set, o.report,
                       chunk_bytes, buffer_bytes);
    } catch (const StarprofileError& e) {
        o.failed = true;
        o.error = e.error();
    }
    ::close(fd);
    return o;
}

// Compares bytes rather than values, so 0.0 and -0.0 differ while two NaNs with the same bits
// agree. The sizes are compared first to keep memcmp inside both arrays, and empty vectors skip it
// because their data pointer may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

::testing::AssertionResult same_outcome(const Outcome& expected, const Outcome& got) {
    // Settled first, so that below this point either both reads failed or both succeeded.
    if (expected.failed != got.failed) {
        return ::testing::AssertionFailure()
               << (got.failed ? "failed: " + describe(got.error)
                              : "read " + std::to_string(got.set.count) + " records")
               << "; "
               << (expected.failed ? "one pass failed: " + describe(expected.error)
                                   : "one pass read " + std::to_string(expected.set.count));
    }
    if (expected.failed) {
        const Error& e = expected.error;
        const Error& g = got.error;
        // Every field of the error counts, place and detail included: a right kind of failure on
        // the wrong line is still a mismatch. Particles stored before the failure are not
        // compared.
        if (e.kind != g.kind || e.subject != g.subject || e.place != g.place ||
            e.detail != g.detail) {
            return ::testing::AssertionFailure()
                   << "failure \"" << describe(g) << "\" where \"" << describe(e) << "\"";
        }
        return ::testing::AssertionSuccess();
    }
    const ParticleSet& a = expected.set;
    const ParticleSet& b = got.set;
    // The count is compared apart from the arrays. Identifiers are compared with their vector's
    // own equality, the four floating-point arrays by their bits.
    if (a.count != b.count || !same_bits(a.mass, b.mass) || !same_bits(a.x, b.x) ||
        !same_bits(a.y, b.y) || !same_bits(a.z, b.z) || a.id64 != b.id64) {
        return ::testing::AssertionFailure()
               << "particles differ (" << b.count << " read, " << a.count << " by the one pass)";
    }
    const ReadReport& r = expected.report;
    const ReadReport& s = got.report;
    // Format and memory figures are left out of the comparison. The message prints only the header
    // line and text, so if both sides of it look alike, the notes or the header_passed_over flag
    // differ.
    if (r.header_passed_over != s.header_passed_over || r.header_line != s.header_line ||
        r.header_text != s.header_text || r.notes != s.notes) {
        return ::testing::AssertionFailure()
               << "header " << s.header_line << " \"" << s.header_text << "\" where "
               << r.header_line << " \"" << r.header_text << "\"";
    }
    return ::testing::AssertionSuccess();
}

const TextLayout kNineColumns{};
const TextLayout kFourColumns{0, 1, 2, 3, 4, 4};

// Seeded catalogue texts with everything the grammar allows between records.
std::string random_text(std::mt19937_64& random, bool with_bad_line) {
    // Draws run from 0 to 99 inclusive, so a test such as "< 30" holds in 30 of 100 cases. The
    // same generator also picks array entries by remainder. One more or one fewer draw anywhere
    // changes all text that follows for the same seed.
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    const char* const separators[] = {" ", "\t", ",", " , ", "  \t", ", "};
    auto separator = [&] { return std::string(separators[percent(random) % 6]); };
    auto end = [&] { return std::string(percent(random) < 25 ? "\r\n" : "\n"); };
    std::string text;
    if (percent(random) < 30) text += "# written by a test" + end();
    if (percent(random) < 35) text += (percent(random) < 50 ? "id mass" : "  x,y z") + end();
    // Between 1 and 100 lines, not counting the optional comment and header above. A bad_at of -1
    // matches no line number, so no bad line is written.
    const int lines = 1 + percent(random);
    const int bad_at = with_bad_line ? percent(random) % lines : -1;
    for (int line = 0; line < lines; ++line) {
        const int kind = percent(random);
        if (line == bad_at) {
            // Too few fields, a word in place of a number, an empty field between commas, a
            // leading comma, an exponent without digits, and an integer above the 64-bit range
            // (2^64 - 1 is about 1.8e19, this is about 1e20).
            const char* const bad[] = {"1 2 3",
                                       "7 abc 0 1 2 3 4 5 6",
                                       "1,,2 3 4 5 6 7 8",
                                       ",1 2 3 4 5 6 7 8 9",
                                       "5 1.0 0 2e 3 4 5 6 7",
                                       "99999999999999999999 1 2 3 4 5 6 7 8"};
            text += bad[percent(random) % 6] + end();
        } else if (kind < 6) {
            // Kinds 0 to 5 give blank lines and 6 to 11 comments, about 6 percent each; the
            // remaining 88 percent are records.
            const char* const blanks[] = {"", " ", "\t", " \t ", "  "};
            text += blanks[percent(random) % 5] + end();
        } else if (kind < 12) {
            text += (percent(random) < 50 ? "#" : " \t# ") + std::string("note, 1 2 3") + end();
        } else {
            // Seventeen significant digits identify a double exactly, so a reader that rounds
            // differently shows up in the bit comparison. The longest such text, with sign, point
            // and exponent, is 24 characters and fits with its terminator.
            char number[32];
            std::string record = percent(random) < 10 ? "  " : "";
            record += std::to_string(line);
            // The line number is the first field and these eight values follow, which makes nine.
            for (int column = 2; column <= 9; ++column) {
                std::snprintf(number, sizeof number, "%.17g", value(random));
                record += separator() + number;
            }
            // Kinds 12 to 15 stretch the record by more than 600 characters, beyond the 8, 9, 31
            // and 256 byte buffers used by the seeded test.
            if (kind < 16) record += std::string(600, ' ') + "and a long remark";
            text += record + end();
        }
    }
    // The last line may lack its line end, or end in a CR without LF.
    const int last = percent(random);
    // Removing the last character of a CR LF ending leaves a lone CR at the end of the text. The
    // next line instead overwrites the LF, so "\r\n" becomes "\r\r" and "\n" becomes "\r".
    if (last < 20 && !text.empty()) text.pop_back();
    if (last >= 20 && last < 25 && text.size() > 1) text.back() = '\r';
    return text;
}

TEST(ReadTextFile, SameAsTheOnePassReaderOnSeededFiles) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    // A fixed seed makes a failure repeatable, but the standard leaves the distributions'
    // algorithms open, so another standard library may produce other texts.
    std::mt19937_64 random(20240607);
    std::uniform_int_distribution<int> pick(0, 1 << 30);
    const int thread_counts[] = {1, 2, 3, 8, 15};
    // From one byte a chunk, where every line crosses boundaries, to 1 MiB, which is more than any
    // generated text holds.
    const uint64_t chunk_sizes[] = {1, 2, 7, 64, 1000, uint64_t{1} << 20};
    const size_t buffer_sizes[] = {8, 9, 31, 256, kTextChunkBufferBytes};
    int failures_seen = 0;
    for (int file = 0; file < 80; ++file) {
        const std::string text = random_text(random, file % 3 == 0);
        write_text_file(path, text);
        for (const TextLayout& layout : {kNineColumns, kFourColumns}) {
            const Outcome expected = one_pass(path, layout);
            failures_seen += expected.failed;
            // Eight random combinations per text and layout instead of all 150, which makes 80 * 2
            // * 8 = 1280 chunked reads.
            for (int combination = 0; combination < 8; ++combination) {
                const int threads = thread_counts[pick(random) % 5];
                const uint64_t chunk = chunk_sizes[pick(random) % 6];
                const size_t buffer = buffer_sizes[pick(random) % 5];
                // Stops at the first mismatch and prints the whole text, so the case can be
                // rebuilt without running the generator.
                ASSERT_TRUE(same_outcome(expected, chunked(path, layout, threads, chunk, buffer)))
                    << "file " << file << ", " << threads << " threads, chunks of " << chunk
                    << " bytes, buffer " << buffer << ":\n"
                    << text;
            }
        }
    }
    // Both outcomes came up often enough to be compared.
    EXPECT_GT(failures_seen, 20);
    // There are 160 expected outcomes, 80 files in two layouts. Files 0, 3, ..., 78 get a bad
    // line, 27 in all, which accounts for at most 54 failures. If random_text changes its mix,
    // these bounds may need to move too.
    EXPECT_LT(failures_seen, 140);
}

// Each line in turn is the bad one, with chunk boundaries at every byte: the
// failure names that line and quotes it as the one pass does.
TEST(ReadTextFile, TheFirstBadLineWhereverTheChunksFall) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    const std::vector<std::string> lines = {"# comment",           "id mass x",
                                            "1 1 0 1 2 3 0 0 0",   "",
                                            "2 1 0 1 2 3 0 0 0\r", "  # c",
                                            "3,1,0,1,2,3,0,0,0",   "\t",
                                            "4 1 0 1 2 3 0 0 0",   "5 1 0 1 2 3 0 0 0"};
    for (size_t bad = 0; bad < lines.size(); ++bad) {
        // The second bad line sits in the last place, where another thread may reach it before the
        // first one is found. The earlier line must still be the one reported. When bad is already
        // the last line, both rounds use the same text.
        for (const bool second_bad : {false, true}) {
            std::string text;
            for (size_t i = 0; i < lines.size(); ++i) {
                const bool is_bad = i == bad || (second_bad && i == lines.size() - 1);
                text += (is_bad ? "6 mass? 0 1 2 3 0 0 0" : lines[i]) + "\n";
            }
            write_text_file(path, text);
            const Outcome expected = one_pass(path, kNineColumns);
            // A bad first record line is the header; another is an error.
            if (bad != 1 && bad != 0) {
                ASSERT_TRUE(expected.failed);
                EXPECT_EQ(expected.error.place, "line " + std::to_string(bad + 1));
            }
            // Runs one past the text size, so the last rounds have a chunk of exactly the file and
            // one larger than it. The 8-byte buffer is shorter than any record here.
            for (uint64_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
                ASSERT_TRUE(same_outcome(expected, chunked(path, kNineColumns, 15, chunk, 8)))
                    << "bad line " << bad + 1 << ", chunks of " << chunk << " bytes";
            }
        }
    }
}

TEST(ReadTextFile, FilesWithoutRecordsAndLastLines) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    const std::string record = "1 2 0 3 4 5 0 0 0";
    // Covers empty input, blanks and comments alone, a header with nothing after it, a second
    // header-like line after a record, a comment far longer than the buffer, and a CR that is not
    // followed by LF.
    for (const std::string& text :
         {std::string(), std::string("\n"), std::string("# c\n  \t\r\n"), std::string("header\n"),
          std::string("header"), std::string("# c\r\n \r\nheader\r\n"), std::string(" \r"),
          std::string("\r\n\r\n"), record, record + "\r", record + "\r\n", "\r\n" + record,
          "# only a comment " + std::string(5000, 'c'), "header\n\n# c\n" + record,
          "header\n" + record + "\nheader", "\rid mass\n" + record, " \rx\r\n" + record}) {
        write_text_file(path, text);
        const Outcome expected = one_pass(path, kNineColumns);
        for (const uint64_t chunk : {uint64_t{1}, uint64_t{3}, uint64_t{1} << 20}) {
            for (const int threads : {1, 4}) {
                EXPECT_TRUE(same_outcome(expected, chunked(path, kNineColumns, threads, chunk, 8)))
                    << "\"" << text.substr(0, 40) << "\", chunks of " << chunk;
            }
        }
    }
}

// A file that is not the size it had when it was opened (it shrank or grew
// while it was read) is refused whole.
TEST(ReadTextFile, AFileOfAnotherSizeThanWhenOpenedHasChanged) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += std::to_string(i) + " 1 0 1 2 3 0 0 0\n";
    write_text_file(path, text);
    // The first size reaches 100 bytes past the end. The second cuts into the last line, "1999 1 0
    // 1 2 3 0 0 0" and its LF: of those 21 bytes 3 remain, so the claimed end falls after "199".
    for (const uint64_t size : {text.size() + 100, text.size() - 18}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ParticleSet set;
        ReadReport report;
        try {
            read_text_file(fd, size, path, kNineColumns, 4, set, report, 1000);
            // Reached only if the read was accepted, which is the failure this test looks for.
            ADD_FAILURE() << size;
        } catch (const StarprofileError& e) {
            EXPECT_EQ(e.error().kind, ErrorKind::CatalogueChanged) << size;
            // A refused file must leave no particles behind, even though many of its chunks could
            // be parsed.
            EXPECT_EQ(set.count, 0);
        }
        ::close(fd);
    }
}

// read_any_catalogue takes the chunked reader for a plain regular file; its
// memory is the arrays and one buffer a thread.
TEST(ReadTextFile, ChosenForPlainFilesWithTheArraysAsItsMemory) {
    TempDir dir;
    std::string text = "# a header follows\nid mass\n";
    const size_t count = 200000;
    for (size_t i = 0; i < count; ++i) {
        // Identifiers rise with the line and one coordinate cycles through 977 values, so a block
        // of records stored in the wrong place would not compare equal.
        text += std::to_string(i) + " 1.5 0 " + std::to_string(i % 977) + ".25 -2 3e-3 0 0 0\n";
    }
    const std::string path = (dir.path / "cat.txt").string();
    write_text_file(path, text);
    const Outcome expected = one_pass(path, kNineColumns);
    ASSERT_FALSE(expected.failed);
    for (const int threads : {1, 8}) {
        ReaderOptions options;
        options.threads = threads;
        Outcome got;
        read_any_catalogue(path, options, got.set, got.report);
        EXPECT_TRUE(same_outcome(expected, got)) << threads;
        EXPECT_EQ(got.report.format, "text");
        // Five arrays of 8-byte elements, mass, x, y, z and id64: 200000 * 5 * 8 = 8000000 bytes,
        // with no spare capacity counted.
        EXPECT_EQ(got.report.final_bytes, count * 5 * 8);
        EXPECT_LE(got.report.peak_bytes,
                  got.report.final_bytes + static_cast<uint64_t>(threads) * kTextChunkBufferBytes);
    }
    // Confirms that the text is large enough to be split into more chunks than the eight threads,
    // so that the run above really shared out work.
    EXPECT_GT(text_chunk_starts(text.size(), 8, kMinTextChunkBytes).size(), 8u);
}

// Decoding on a thread of its own changes nothing, a decoding failure
// included: it comes after every record before it, so a bad line in front of
// it is what is reported.
TEST(ReadTextCatalogue, DecodedAheadSameAsDecodedInTurn) {
    TempDir dir;
    // All three formats are written under this one name, so the name cannot tell the reader which
    // decoder to use.
    const std::string path = (dir.path / "cat.z").string();
    std::mt19937_64 random(77);
    for (int file = 0; file < 24; ++file) {
        const std::string text = random_text(random, file % 3 == 0);
        const std::string compressed[] = {fixtures::gzip_bytes(text, 2), fixtures::zstd_bytes(text),
                                          fixtures::xz_bytes(text)};
        for (const std::string& bytes : compressed) {
            // Whole, and cut short: then the stream fails where it ends.
            for (const size_t keep : {bytes.size(), bytes.size() * 2 / 3}) {
                fixtures::write_bytes(path, bytes.substr(0, keep));
                for (const size_t buffer : {size_t{64}, size_t{4099}, kTextBufferBytes}) {
                    // Both reads use the same buffer size, so decoding ahead is the only
                    // difference between them. The 64-byte buffer is shorter than the long
                    // records, and 4099 is no power of two, so refills fall at uneven places.
                    const Outcome expected = one_pass(path, kNineColumns, false, buffer);
                    EXPECT_TRUE(same_outcome(expected, one_pass(path, kNineColumns, true, buffer)))
                        << "file " << file << ", " << keep << " of " << bytes.size()
                        << " bytes, buffer " << buffer;
                }
            }
        }
    }
}

}  // namespace
