// Faults that the fuzz targets in fuzz/ found, kept as plain tests so that
// they stay fixed in every build, not only in the fuzzing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "io/free_format_input.h"
#include "io/text_source.h"
#include "support/run_program.h"

namespace {

// Twenty significant digits whose integer value is 2^64: accumulated in 64
// bits it wraps to exactly 0, and the fast conversion took the text for a
// number of at most 19 digits with the value 0.
TEST(FuzzFindings, SignificandsThatWrapSixtyFourBitsToZero) {
    for (const char* text :
         {"18446744073709551616", "00000000000018446744073709551616",
          "0.00000000000018446744073709551616", ".000000000000018446744073709551616",
          "-1844674407370955161.6", "36893488147419103232", "18446744073709551616e-30"}) {
        double value = 0.0;
        ASSERT_EQ(parse_real(text, value), ReadStatus::Ok) << text;
        EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    }
}

// The same numbers as catalogue values go through the record's own fast path.
TEST(FuzzFindings, RecordValuesThatWrapSixtyFourBitsToZero) {
    TempDir dir;
    const std::string path = (dir.path / "cat.dat").string();
    write_text_file(path,
                    "1 18446744073709551616 0 0.00000000000018446744073709551616 1 2 3 4 5\n");
    TextSource source;
    ASSERT_TRUE(open_text_source(source, path.c_str()));
    int32_t id = 0;
    double reals[8] = {};
    ASSERT_EQ(read_particle_record(source, id, reals), ReadStatus::Ok);
    close_text_source(source);
    EXPECT_EQ(reals[0], 18446744073709551616.0);
    EXPECT_EQ(reals[2], std::strtod("0.00000000000018446744073709551616", nullptr));
}

}  // namespace
