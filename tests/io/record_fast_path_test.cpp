// The record reader's fast paths (the printf spelling of the reals, the
// other fixed scientific layouts, any decimal spelling read straight, the
// short ids read eight bytes at once, the line scanned against the buffer's
// end) against the general reader and glibc's strtod, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/free_format_input.h"
#include "io/real_spellings.h"
#include "io/text_source.h"
#include "support/run_program.h"

namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

constexpr ValueKind kRecordKinds[9] = {ValueKind::Integer, ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real};

struct Record {
    int32_t id = 0;
    double reals[8] = {};
};

struct Outcome {
    std::vector<Record> records;
    ReadStatus last_status = ReadStatus::Ok;
    std::vector<uint64_t> offsets;  // where each successful read left the stream
};

// Reads records until a read fails, with the record reader (asking for the
// reals in `needed`) or with the general list read.
Outcome read_all(const std::string& path, size_t buffer_bytes, bool general,
                 unsigned needed = kAllReals) {
    TextSource source;
    EXPECT_TRUE(open_text_source(source, path.c_str(), buffer_bytes));
    Outcome outcome;
    RecordForm form;
    for (;;) {
        Record r;
        outcome.last_status = general ? read_values(source, kRecordKinds, 9, &r.id, r.reals)
                                      : read_particle_record(source, r.id, r.reals, form, needed);
        if (outcome.last_status != ReadStatus::Ok) break;
        outcome.records.push_back(r);
        outcome.offsets.push_back(text_offset(source));
    }
    EXPECT_EQ(source.capacity, buffer_bytes);
    close_text_source(source);
    return outcome;
}

// The same records, statuses and stream positions; the reals compared are
// those in `needed`.
void expect_same(const Outcome& fast, const Outcome& general, const std::string& label,
                 unsigned needed = kAllReals) {
    ASSERT_EQ(fast.last_status, general.last_status) << label;
    ASSERT_EQ(fast.records.size(), general.records.size()) << label;
    for (size_t i = 0; i < fast.records.size(); ++i) {
        ASSERT_EQ(fast.records[i].id, general.records[i].id) << label << " record " << i;
        for (int k = 0; k < 8; ++k) {
            if (((needed >> k) & 1) == 0) continue;
            ASSERT_EQ(bits(fast.records[i].reals[k]), bits(general.records[i].reals[k]))
                << label << " record " << i << " value " << k + 2;
        }
        ASSERT_EQ(fast.offsets[i], general.offsets[i]) << label << " record " << i;
    }
}

// Buffers that cut records at every kind of place, one of them just above
// the eight values the unchecked loop wants room for, and the program's own.
const size_t kBufferSizes[] = {5, 16, 150, 4097, kTextSourceBufferBytes};

// Plain records, `rest` after their ids, to follow a record under test: the
// loops that read a record's values in its layout want several hundred bytes
// buffered behind it, and would otherwise leave that record to the rest.
constexpr int kTrailingRecords = 8;
std::string trailing_records(const std::string& rest, int first_id) {
    std::string text;
    for (int i = 0; i < kTrailingRecords; ++i) text += std::to_string(first_id + i) + rest;
    return text;
}

// Doubles whose %.8e spellings reach every decimal exponent that the exact
// conversion by one multiplication or division takes, and a little beyond:
// a power q = exponent - 8 within [-22, 22] is converted at once, one outside
// goes the long way.
double random_value(std::mt19937_64& random, int family) {
    switch (family) {
        case 0: {
            const int exponent = static_cast<int>(random() % 60) - 20;  // e-20 .. e+39
            const double mantissa = std::uniform_real_distribution<double>(1.0, 10.0)(random);
            return mantissa * std::pow(10.0, exponent);
        }
        case 1:
            return std::uniform_real_distribution<double>(-3.0, 3.0)(random);
        case 2:
            return std::bit_cast<double>(random());  // every binary exponent, subnormals
        case 3:
            return static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000);
        case 5:
            return std::normal_distribution<double>(0.0, 0.25)(random);
        default:
            return (random() % 2 == 0) ? 0.0 : -0.0;
    }
}

// Catalogue records of printf-spelled reals: the spelling the catalogue
// generator writes and its neighbours (capital E, a '+' sign, three exponent
// digits), with the usual and the unusual separators and line ends. Every
// record must read as the general reader reads it, and every value as
// strtod reads its text.
TEST(RecordFastPath, PrintfRecordsMatchGeneralReaderAndStrtod) {
    std::mt19937_64 random(20261222);
    const char* formats[] = {"%.8e", "%.8e", "%.8e", "%.8E", "%+.8e", "%.8e", "%.7e", "%.9e"};
    const char* separators[] = {" ", " ", " ", " ", "  ", "\t", ",", " , "};
    for (int file = 0; file < 40; ++file) {
        std::string text;
        std::vector<std::vector<double>> expected;
        const int records = 200;
        for (int r = 0; r < records; ++r) {
            text += std::to_string(r % 3 == 0 ? r : r * 100003 % 99999999);
            std::vector<double> values;
            for (int k = 0; k < 8; ++k) {
                const double v = random_value(random, static_cast<int>(random() % 5));
                if (!std::isfinite(v)) {
                    values.push_back(0.0);
                    text += " 0.00000000e+00";
                    continue;
                }
                // Mostly the generator's own form, so that long runs of
                // lines take the fast loop.
                const char* format =
                    random() % 4 == 0 ? formats[random() % std::size(formats)] : "%.8e";
                const char* separator =
                    random() % 8 == 0 ? separators[random() % std::size(separators)] : " ";
                char number[64];
                std::snprintf(number, sizeof number, format, v);
                values.push_back(std::strtod(number, nullptr));
                text += separator;
                text += number;
            }
            expected.push_back(values);
            text += random() % 10 == 0 ? "\r\n" : "\n";
        }
        TempDir dir;
        const std::string path = (dir.path / "cat.dat").string();
        write_text_file(path, text);
        for (size_t buffer : kBufferSizes) {
            const std::string label =
                "file " + std::to_string(file) + ", buffer " + std::to_string(buffer);
            const Outcome fast = read_all(path, buffer, false);
            ASSERT_EQ(fast.last_status, ReadStatus::EndOfFile) << label;
            ASSERT_EQ(fast.records.size(), static_cast<size_t>(records)) << label;
            for (int r = 0; r < records; ++r) {
                for (int k = 0; k < 8; ++k) {
                    ASSERT_EQ(bits(fast.records[static_cast<size_t>(r)].reals[k]),
                              bits(expected[static_cast<size_t>(r)][static_cast<size_t>(k)]))
                        << label << " record " << r << " value " << k + 2;
                }
            }
            expect_same(fast, read_all(path, buffer, true), label);
        }
    }
}

// Files of one spelling each, as programs write them: every value of a
// column in the same form, so that the reader's guess of the next value's
// layout from the last one is nearly always right, and wrong where a
// magnitude changes the form (%.17g, the shortest spelling). Separators and
// line ends of every usual kind, right-aligned columns too.
TEST(RecordFastPath, EverySpellingMatchesGeneralReaderAndStrtod) {
    std::mt19937_64 random(20261223);
    struct Layout {
        const char* separator;
        const char* line_end;
        int width;  // values right-aligned in fields this wide, or 0
    };
    const Layout layouts[] = {{" ", "\n", 0},   {" ", "\r\n", 0}, {"\t", "\n", 0}, {",", "\n", 0},
                              {" , ", "\n", 0}, {" ", "\n", 25},  {" ", "\n", 16}};
    for (const RealSpelling& spelling : real_spellings_covered()) {
        for (const Layout& layout : layouts) {
            std::string text;
            std::vector<std::vector<double>> expected;
            const int records = 60;
            for (int r = 0; r < records; ++r) {
                char id[16];
                std::snprintf(id, sizeof id, layout.width > 0 ? "%10d" : "%d", r + 1);
                text += id;
                std::vector<double> values;
                for (int k = 0; k < 8; ++k) {
                    double v = random_value(random, static_cast<int>(random() % 6));
                    if (!std::isfinite(v)) v = 1.0;
                    const SpelledReal real = spelling.spell(v);
                    values.push_back(std::strtod(real.c_text.c_str(), nullptr));
                    text += layout.separator;
                    for (int pad = layout.width - static_cast<int>(real.text.size()); pad > 0;
                         --pad) {
                        text += ' ';
                    }
                    text += real.text;
                }
                expected.push_back(values);
                text += layout.line_end;
            }
            TempDir dir;
            const std::string path = (dir.path / "cat.dat").string();
            write_text_file(path, text);
            for (size_t buffer : kBufferSizes) {
                const std::string label =
                    std::string(spelling.name) + ", separator '" + layout.separator + "', width " +
                    std::to_string(layout.width) + ", buffer " + std::to_string(buffer);
                const Outcome fast = read_all(path, buffer, false);
                ASSERT_EQ(fast.last_status, ReadStatus::EndOfFile) << label;
                ASSERT_EQ(fast.records.size(), static_cast<size_t>(records)) << label;
                for (size_t r = 0; r < expected.size(); ++r) {
                    for (size_t k = 0; k < 8; ++k) {
                        ASSERT_EQ(bits(fast.records[r].reals[k]), bits(expected[r][k]))
                            << label << " record " << r << " value " << k + 2;
                    }
                }
                expect_same(fast, read_all(path, buffer, true), label);
            }
        }
    }
}

// Reads a file of records of the given values and checks each against
// strtod of its text, and the whole against the general reader.
void expect_records_read_as_strtod(const std::vector<std::string>& values,
                                   const std::string& separator, const std::string& label) {
    std::string text;
    size_t records = 0;
    for (size_t i = 0; i + 8 <= values.size(); i += 8, ++records) {
        text += std::to_string(records + 1);
        for (size_t k = 0; k < 8; ++k) text += separator + values[i + k];
        text += "\n";
    }
    TempDir dir;
    const std::string path = (dir.path / "cat.dat").string();
    write_text_file(path, text);
    for (size_t buffer : kBufferSizes) {
        const std::string where = label + ", buffer " + std::to_string(buffer);
        const Outcome fast = read_all(path, buffer, false);
        ASSERT_EQ(fast.last_status, ReadStatus::EndOfFile) << where;
        ASSERT_EQ(fast.records.size(), records) << where;
        for (size_t r = 0; r < records; ++r) {
            for (size_t k = 0; k < 8; ++k) {
                const std::string& value = values[8 * r + k];
                ASSERT_EQ(bits(fast.records[r].reals[k]), bits(std::strtod(value.c_str(), nullptr)))
                    << where << ": " << value;
            }
        }
        expect_same(fast, read_all(path, buffer, true), where);
    }
}

// Significands of 16 to 19 digits just either side of the midpoints between
// two doubles and of the doubles themselves, where the product step finds
// the bits below its rounding bit all ones or all zeros, and exact ties
// (odd multiples of half an integer step, above 2^53), in the scientific
// and the plain spellings that are read at fixed places and straight.
TEST(RecordFastPath, LongSignificandsNearTiesAndDoubles) {
    std::mt19937_64 random(20261224);
    std::vector<long double> points;
    for (int n = 0; n < 600; ++n) {
        double d;
        switch (n % 3) {
            case 0:
                d = std::normal_distribution<double>(0.0, 2.0)(random);
                break;
            case 1:
                d = std::uniform_real_distribution<double>(0.1, 100.0)(random);
                break;
            default:
                d = std::bit_cast<double>(random() >> 2);
                break;  // every exponent
        }
        const double next = std::nextafter(d, std::numeric_limits<double>::infinity());
        points.push_back(d);
        points.push_back((static_cast<long double>(d) + next) / 2);  // exact in 64 bits
    }
    for (int binade = 53; binade <= 62; ++binade) {
        for (int n = 0; n < 8; ++n) {
            const uint64_t step = uint64_t{1} << (binade - 52);
            const uint64_t tie =
                (uint64_t{1} << binade) + (random() % (uint64_t{1} << 52)) * step + step / 2;
            points.push_back(static_cast<long double>(tie));
            points.push_back(static_cast<long double>(tie - 1));
            points.push_back(static_cast<long double>(tie + 1));
        }
    }
    const char* formats[] = {"%.15Le", "%.16Le", "%.17Le", "%.18Le",
                             "%.16LE", "%.17Lg", "%.18Lg", "%.19Lg"};
    for (const char* format : formats) {
        std::vector<std::string> values;
        for (const long double point : points) {
            char text[64];
            std::snprintf(text, sizeof text, format, point);
            values.push_back(text);
        }
        expect_records_read_as_strtod(values, " ", format);
    }
}

// Records of a different spelling, separator and alignment each, so that
// the layout learnt from one record is mostly wrong for the next: every
// value as strtod reads its text, every record as the general reader.
TEST(RecordFastPath, LayoutsChangingFromRecordToRecord) {
    std::mt19937_64 random(20261225);
    const std::vector<RealSpelling>& spellings = real_spellings_covered();
    const char* separators[] = {" ", " ", "\t", ",", " , "};
    for (int file = 0; file < 20; ++file) {
        std::string text;
        std::vector<std::vector<double>> expected;
        const int records = 120;
        for (int r = 0; r < records; ++r) {
            const RealSpelling& spelling = spellings[random() % spellings.size()];
            const bool aligned = random() % 3 == 0;
            const char* separator = aligned ? " " : separators[random() % std::size(separators)];
            char id[16];
            std::snprintf(id, sizeof id, aligned ? "%10d" : "%d", r + 1);
            text += id;
            std::vector<double> values;
            for (int k = 0; k < 8; ++k) {
                double v = random_value(random, static_cast<int>(random() % 6));
                if (!std::isfinite(v)) v = -2.5;
                const SpelledReal real = spelling.spell(v);
                values.push_back(std::strtod(real.c_text.c_str(), nullptr));
                text += separator;
                for (int pad = aligned ? 26 - static_cast<int>(real.text.size()) : 0; pad > 0;
                     --pad) {
                    text += ' ';
                }
                text += real.text;
            }
            expected.push_back(values);
            text += random() % 4 == 0 ? "\r\n" : "\n";
        }
        TempDir dir;
        const std::string path = (dir.path / "cat.dat").string();
        write_text_file(path, text);
        for (size_t buffer : kBufferSizes) {
            const std::string label =
                "file " + std::to_string(file) + ", buffer " + std::to_string(buffer);
            const Outcome fast = read_all(path, buffer, false);
            ASSERT_EQ(fast.last_status, ReadStatus::EndOfFile) << label;
            ASSERT_EQ(fast.records.size(), static_cast<size_t>(records)) << label;
            for (size_t r = 0; r < expected.size(); ++r) {
                for (size_t k = 0; k < 8; ++k) {
                    ASSERT_EQ(bits(fast.records[r].reals[k]), bits(expected[r][k]))
                        << label << " record " << r << " value " << k + 2;
                }
            }
            expect_same(fast, read_all(path, buffer, true), label);
        }
    }
}

// Texts one byte away from the plain decimals of %.17g and the shortest
// round trip (a digit or two, a point, up to 18 digits more, read straight),
// and the integers among them, as the third value of a record whose other
// values are such decimals.
TEST(RecordFastPath, NearMissesOfThePlainDecimals) {
    struct Case {
        const char* value;
        ReadStatus status;
        const char* strtod_form;
    };
    const Case cases[] = {
        {"2.2108637099577804", ReadStatus::Ok, nullptr},
        {"-0.17109469008847208", ReadStatus::Ok, nullptr},
        {"0.082230348876217066", ReadStatus::Ok, nullptr},
        {"0.0822303488762170661", ReadStatus::Ok, nullptr},
        {"9.999999999999999999", ReadStatus::Ok, nullptr},
        {"12.345678901234567", ReadStatus::Ok, nullptr},
        {"-99.999999999999999", ReadStatus::Ok, nullptr},
        {"12.3456789012345678", ReadStatus::Ok, nullptr},
        {"12.34567890123456789", ReadStatus::Ok, nullptr},
        {"12.345678901234567891", ReadStatus::Ok, nullptr},
        {"12.345678901234568237", ReadStatus::Ok, nullptr},  // its last digit tips a tie
        {"-45.678901234567891976", ReadStatus::Ok, nullptr},
        {"123.45678901234567", ReadStatus::Ok, nullptr},
        {"0", ReadStatus::Ok, nullptr},
        {"-0", ReadStatus::Ok, nullptr},
        {"+7", ReadStatus::Ok, nullptr},
        {"42", ReadStatus::Ok, nullptr},
        {"1.5", ReadStatus::Ok, nullptr},
        {"1.", ReadStatus::Ok, nullptr},
        {".5", ReadStatus::Ok, nullptr},
        {"0.000", ReadStatus::Ok, nullptr},
        {"-0.000000000000000000", ReadStatus::Ok, nullptr},
        {"9007199254740993", ReadStatus::Ok, nullptr},
        {"9.007199254740993", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e-05", ReadStatus::Ok, nullptr},
        {"1.2345678901234567E+300", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e-400", ReadStatus::Ok, nullptr},
        {"1.7976931348623157e308", ReadStatus::Ok, nullptr},
        {"1.7976931348623159e308", ReadStatus::Ok, nullptr},
        {"2.4703282292062327e-324", ReadStatus::Ok, nullptr},
        {"2.4703282292062328e-324", ReadStatus::Ok, nullptr},
        {"1.2345678901234567+05", ReadStatus::Ok, "1.2345678901234567e+05"},
        {"1.2345678901234567d-05", ReadStatus::Ok, "1.2345678901234567e-05"},
        {"1.2345678901234567e0000005", ReadStatus::Ok, nullptr},
        {"1.234567890123456x", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567x", ReadStatus::BadReal, nullptr},
        {"1.23456789012345678x", ReadStatus::BadReal, nullptr},
        {"1.2345678/01234567", ReadStatus::BadReal, nullptr},
        {"1.2345678:01234567", ReadStatus::BadReal, nullptr},
        {"1./2345678901234567", ReadStatus::BadReal, nullptr},
        {"1..2345678901234567", ReadStatus::BadReal, nullptr},
        {"12.34567890123456.7", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e05x", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567\r", ReadStatus::BadReal, nullptr},
        {"1x", ReadStatus::BadReal, nullptr},
        {"0.\xb0", ReadStatus::BadReal, nullptr},
        {"--1.5", ReadStatus::BadReal, nullptr},
        {"-", ReadStatus::BadReal, nullptr},
    };
    const std::string before = " 1.2345678901234567 0 ";
    const std::string after =
        " -0.98765432109876543 5.5511151231257827 0.1 6.0221407599999999 7 -8.25";
    for (const Case& c : cases) {
        const double expected = std::strtod(c.strtod_form ? c.strtod_form : c.value, nullptr);
        for (const char* line_end : {"\n", "\r\n"}) {
            TempDir dir;
            const std::string path = (dir.path / "cat.dat").string();
            const std::string plain = before + "3.3333333333333335" + after + line_end;
            write_text_file(path, "17" + plain + "18" + before + c.value + after + line_end +
                                      trailing_records(plain, 19));
            for (size_t buffer : kBufferSizes) {
                const std::string label = std::string(c.value) + ", buffer " +
                                          std::to_string(buffer) +
                                          (line_end[0] == '\r' ? ", CR LF" : ", LF");
                const Outcome fast = read_all(path, buffer, false);
                if (c.status == ReadStatus::Ok) {
                    ASSERT_EQ(fast.records.size(), 2u + kTrailingRecords) << label;
                    EXPECT_EQ(bits(fast.records[1].reals[2]), bits(expected)) << label;
                    EXPECT_EQ(bits(fast.records[1].reals[3]), bits(-0.98765432109876543)) << label;
                } else {
                    EXPECT_EQ(fast.records.size(), 1u) << label;
                    EXPECT_EQ(fast.last_status, c.status) << label;
                }
                expect_same(fast, read_all(path, buffer, true), label);
            }
        }
    }
}

// Right-aligned columns (Fortran's E25.16), read at a fixed gap behind the
// last value: the fourth field of the second record with other blanks,
// bytes or signs before its digits, and the values after it.
TEST(RecordFastPath, NearMissesOfRightAlignedColumns) {
    struct Case {
        const char* field;  // in place of "   0.4000000000000000E+01"
        ReadStatus status;
        double value;
    };
    const Case cases[] = {
        {"   0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {"  -0.1234567890123456E+01", ReadStatus::Ok, -0.1234567890123456E+01},
        {"  +0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {"  \t0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {" \t 0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {"  ,0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {" , -0.1234567890123456E+01", ReadStatus::Ok, -0.1234567890123456E+01},
        {"    0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {"  0.1234567890123456E+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {" -0.1234567890123456E+01", ReadStatus::Ok, -0.1234567890123456E+01},
        {"   0.1234567890123456-100", ReadStatus::Ok, 0.1234567890123456E-100},
        {"   0.1234567890123456D+01", ReadStatus::Ok, 0.1234567890123456E+01},
        {"   0.12345678901234567E+01", ReadStatus::Ok, 0.12345678901234567E+01},
        {"   1.2345678901234567", ReadStatus::Ok, 1.2345678901234567},
        {"  x0.1234567890123456E+01", ReadStatus::BadReal, 0.0},
        {" x-0.1234567890123456E+01", ReadStatus::BadReal, 0.0},
        {"  --0.1234567890123456E+01", ReadStatus::BadReal, 0.0},
        {"  ,,0.1234567890123456E+01", ReadStatus::BadReal, 0.0},
        {"   0.1234567890123456E+0x", ReadStatus::BadReal, 0.0},
        {"   0.1234567890123456E+01x", ReadStatus::BadReal, 0.0},
    };
    const std::string before =
        "         1   0.1000000000000000E+01  -0.2000000000000000E+01   0.3000000000000000E+01";
    const std::string after =
        "  -0.5000000000000000E+01   0.6000000000000000E+01   0.7000000000000000E+01"
        "  -0.8000000000000000E+01";
    const std::string plain = before + "   0.4000000000000000E+01" + after + "\n";
    std::string trailer;
    for (int i = 0; i < kTrailingRecords; ++i) trailer += plain;
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir.path / "cat.dat").string();
        write_text_file(path, plain + before + c.field + after + "\n" + trailer);
        for (size_t buffer : kBufferSizes) {
            const std::string label = std::string(c.field) + ", buffer " + std::to_string(buffer);
            const Outcome fast = read_all(path, buffer, false);
            if (c.status == ReadStatus::Ok) {
                ASSERT_EQ(fast.records.size(), 2u + kTrailingRecords) << label;
                EXPECT_EQ(bits(fast.records[1].reals[3]), bits(c.value)) << label;
                EXPECT_EQ(bits(fast.records[1].reals[4]), bits(-5.0)) << label;
                EXPECT_EQ(bits(fast.records[1].reals[7]), bits(-8.0)) << label;
            } else {
                EXPECT_EQ(fast.records.size(), 1u) << label;
                EXPECT_EQ(fast.last_status, c.status) << label;
            }
            const Outcome general = read_all(path, buffer, true);
            expect_same(fast, general, label);
            const unsigned unneeded = kAllReals & ~(1u << 3);
            expect_same(read_all(path, buffer, false, unneeded), general, label + ", not needed",
                        unneeded);
        }
    }
}

// Texts one byte away from the scientific layouts d.<K digits>e+dd that the
// reader reads at fixed places, as the third value of a record whose other
// values have that layout: each must be handed to the full grammar, which
// accepts or rejects it.
TEST(RecordFastPath, NearMissesOfTheScientificLayouts) {
    struct Case {
        const char* value;
        ReadStatus status;
        const char* strtod_form;  // the same number as strtod spells it, if not the text
    };
    const Case cases[] = {
        {"1.2345678901234567e+05", ReadStatus::Ok, nullptr},
        {"-1.2345678901234567E-05", ReadStatus::Ok, nullptr},
        {"+1.2345678901234567e+05", ReadStatus::Ok, nullptr},
        {"1.2345678901234567D+05", ReadStatus::Ok, "1.2345678901234567e+05"},
        {"1.2345678901234567d-05", ReadStatus::Ok, "1.2345678901234567e-05"},
        {"1.2345678901234567+05", ReadStatus::Ok, "1.2345678901234567e+05"},
        {"1.2345678901234567e+5", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e5", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e+305", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e+309", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e-320", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e-330", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e+0005", ReadStatus::Ok, nullptr},
        {"1.234567890123456e+05", ReadStatus::Ok, nullptr},
        {"1.23456789012345678e+05", ReadStatus::Ok, nullptr},
        {"12.345678901234567e+05", ReadStatus::Ok, nullptr},
        {"0.1234567890123456E+06", ReadStatus::Ok, nullptr},
        {"0.0000000000000000e+00", ReadStatus::Ok, nullptr},
        {"-0.0000000000000000e+00", ReadStatus::Ok, nullptr},
        {"9.9999999999999999e+22", ReadStatus::Ok, nullptr},
        {"1.2345678901234567e)05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e/05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e,05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e.05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567f+05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567c+05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+0x", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+05x", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+05\r", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e", ReadStatus::BadReal, nullptr},
        {"1.234567890123456:e+05", ReadStatus::BadReal, nullptr},
        {"1.23456789/1234567e+05", ReadStatus::BadReal, nullptr},
        {"1..2345678901234567e+05", ReadStatus::BadReal, nullptr},
        {"--1.2345678901234567e+05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e++05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567e+-05", ReadStatus::BadReal, nullptr},
        {"\xb1.2345678901234567e+05", ReadStatus::BadReal, nullptr},
        {"1.2345678901234567\xe5+05", ReadStatus::BadReal, nullptr},
    };
    const std::string before = " 1.0000000000000000e+00 2.0000000000000000e+00 ";
    const std::string after =
        " 4.0000000000000000e+00 5.0000000000000000e+00 6.0000000000000000e+00"
        " 7.0000000000000000e+00 8.0000000000000000e+00";
    for (const Case& c : cases) {
        const double expected = std::strtod(c.strtod_form ? c.strtod_form : c.value, nullptr);
        for (const char* line_end : {"\n", "\r\n"}) {
            TempDir dir;
            const std::string path = (dir.path / "cat.dat").string();
            // The record with the near miss comes second, so that its
            // first values are read under the layout the first record set.
            const std::string plain = before + "3.0000000000000000e+00" + after + line_end;
            write_text_file(path, "17" + plain + "18" + before + c.value + after + line_end +
                                      trailing_records(plain, 19));
            for (size_t buffer : kBufferSizes) {
                const std::string label = std::string(c.value) + ", buffer " +
                                          std::to_string(buffer) +
                                          (line_end[0] == '\r' ? ", CR LF" : ", LF");
                const Outcome fast = read_all(path, buffer, false);
                if (c.status == ReadStatus::Ok) {
                    ASSERT_EQ(fast.records.size(), 2u + kTrailingRecords) << label;
                    EXPECT_EQ(bits(fast.records[1].reals[2]), bits(expected)) << label;
                } else {
                    EXPECT_EQ(fast.records.size(), 1u) << label;
                    EXPECT_EQ(fast.last_status, c.status) << label;
                }
                expect_same(fast, read_all(path, buffer, true), label);
            }
        }
    }
}

// Columns of printf's % .8e, a blank in the sign's place of positive values:
// the fourth value of a record whose third (positive) set that layout, with
// what may stand before it and in its sign's place.
TEST(RecordFastPath, BlankSignedPrintfColumns) {
    struct Case {
        const char* field;  // the separator and the value
        ReadStatus status;
        double value;
    };
    const Case cases[] = {
        {"  1.23456789e+05", ReadStatus::Ok, 1.23456789e+05},
        {" -1.23456789e+05", ReadStatus::Ok, -1.23456789e+05},
        {" +1.23456789e+05", ReadStatus::Ok, 1.23456789e+05},
        {"   1.23456789e+05", ReadStatus::Ok, 1.23456789e+05},
        {" \t1.23456789e+05", ReadStatus::Ok, 1.23456789e+05},
        {" ,1.23456789e+05", ReadStatus::Ok, 1.23456789e+05},
        {"  1.23456789e+051", ReadStatus::Ok, 1.23456789e+51},
        {"  1.2345678e+05", ReadStatus::Ok, 1.2345678e+05},
        {"  1.23456789D-05", ReadStatus::Ok, 1.23456789e-05},
        {" x1.23456789e+05", ReadStatus::BadReal, 0.0},
        {" -x.23456789e+05", ReadStatus::BadReal, 0.0},
        {"  1.23456789e+05x", ReadStatus::BadReal, 0.0},
        {" ,,1.23456789e+05", ReadStatus::BadReal, 0.0},
    };
    const std::string before = " -1.00000000e+00 -2.00000000e+00  3.00000000e+00";
    const std::string after = "  5.00000000e+00 -6.00000000e+00  7.00000000e+00  8.00000000e+00";
    const std::string plain = before + "  4.00000000e+00" + after + "\n";
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir.path / "cat.dat").string();
        write_text_file(
            path, "1" + plain + "2" + before + c.field + after + "\n" + trailing_records(plain, 3));
        for (size_t buffer : kBufferSizes) {
            const std::string label = std::string(c.field) + ", buffer " + std::to_string(buffer);
            const Outcome fast = read_all(path, buffer, false);
            if (c.status == ReadStatus::Ok) {
                ASSERT_EQ(fast.records.size(), 2u + kTrailingRecords) << label;
                EXPECT_EQ(bits(fast.records[1].reals[3]), bits(c.value)) << label;
                EXPECT_EQ(bits(fast.records[1].reals[4]), bits(5.0)) << label;
            } else {
                EXPECT_EQ(fast.records.size(), 1u) << label;
                EXPECT_EQ(fast.last_status, c.status) << label;
            }
            expect_same(fast, read_all(path, buffer, true), label);
        }
    }
}

// Texts one byte away from <digits>.<6 digits> (printf's %.6f), which the
// reader reads with the integer digits counted and the rest at fixed places,
// as the third value of a record whose other values have that layout.
TEST(RecordFastPath, NearMissesOfTheFixedLayouts) {
    struct Case {
        const char* value;
        ReadStatus status;
        const char* strtod_form;
    };
    const Case cases[] = {
        {"0.123456", ReadStatus::Ok, nullptr},
        {"-12.345678", ReadStatus::Ok, nullptr},
        {"+1234567.123456", ReadStatus::Ok, nullptr},
        {"12345678.123456", ReadStatus::Ok, nullptr},
        {".123456", ReadStatus::Ok, nullptr},
        {"-.000000", ReadStatus::Ok, nullptr},
        {"0.1234567", ReadStatus::Ok, nullptr},
        {"0.12345", ReadStatus::Ok, nullptr},
        {"0.123456e2", ReadStatus::Ok, nullptr},
        {"0.123456D2", ReadStatus::Ok, "0.123456e2"},
        {"0.123456-2", ReadStatus::Ok, "0.123456e-2"},
        {"123456", ReadStatus::Ok, nullptr},
        {"9007199.254740993", ReadStatus::Ok, nullptr},
        {"0.12345x", ReadStatus::BadReal, nullptr},
        {"0.123456x", ReadStatus::BadReal, nullptr},
        {"0.123456\r", ReadStatus::BadReal, nullptr},
        {"0.1234:6", ReadStatus::BadReal, nullptr},
        {"0./23456", ReadStatus::BadReal, nullptr},
        {"0,123456", ReadStatus::Ok, "0"},
        {"0..23456", ReadStatus::BadReal, nullptr},
        {"1.2.3456", ReadStatus::BadReal, nullptr},
        {"--0.123456", ReadStatus::BadReal, nullptr},
        {"0.123456e", ReadStatus::BadReal, nullptr},
        {"0.123456+", ReadStatus::BadReal, nullptr},
        {"\xb0.123456", ReadStatus::BadReal, nullptr},
    };
    const std::string before = " 1.000000 -2.000000 ";
    const std::string after = " 4.000000 5.000000 6.000000 7.000000 8.000000";
    for (const Case& c : cases) {
        const double expected = std::strtod(c.strtod_form ? c.strtod_form : c.value, nullptr);
        for (const char* line_end : {"\n", "\r\n"}) {
            TempDir dir;
            const std::string path = (dir.path / "cat.dat").string();
            const std::string plain = before + "3.000000" + after + line_end;
            write_text_file(path, "17" + plain + "18" + before + c.value + after + line_end +
                                      trailing_records(plain, 19));
            for (size_t buffer : kBufferSizes) {
                const std::string label = std::string(c.value) + ", buffer " +
                                          std::to_string(buffer) +
                                          (line_end[0] == '\r' ? ", CR LF" : ", LF");
                const Outcome fast = read_all(path, buffer, false);
                if (c.status == ReadStatus::Ok) {
                    ASSERT_EQ(fast.records.size(), 2u + kTrailingRecords) << label;
                    EXPECT_EQ(bits(fast.records[1].reals[2]), bits(expected)) << label;
                } else {
                    EXPECT_EQ(fast.records.size(), 1u) << label;
                    EXPECT_EQ(fast.last_status, c.status) << label;
                }
                expect_same(fast, read_all(path, buffer, true), label);
            }
        }
    }
}

// Texts one byte away from the printf spelling, as the third value of an
// otherwise plain record: the fast path must hand each to the full grammar,
// which accepts or rejects it.
TEST(RecordFastPath, NearMissesOfThePrintfSpelling) {
    struct Case {
        const char* value;
        ReadStatus status;        // of the record
        const char* strtod_form;  // the same number as strtod spells it, if not the text
    };
    std::vector<Case> cases = {
        {"1.23456789e+05", ReadStatus::Ok, nullptr},
        {"-1.23456789E-05", ReadStatus::Ok, nullptr},
        {"+1.23456789e+05", ReadStatus::Ok, nullptr},
        {"1.23456789d+05", ReadStatus::Ok, "1.23456789e+05"},
        {"1.23456789D-05", ReadStatus::Ok, "1.23456789e-05"},
        {"1.23456789+05", ReadStatus::Ok, "1.23456789e+05"},
        {"1.2345678e+05", ReadStatus::Ok, nullptr},
        {"1.234567890e+05", ReadStatus::Ok, nullptr},
        {"1.23456789e+5", ReadStatus::Ok, nullptr},
        {"1.23456789e+051", ReadStatus::Ok, nullptr},
        {"1.23456789e-051", ReadStatus::Ok, nullptr},
        {"12.3456789e+05", ReadStatus::Ok, nullptr},
        {"1.23456789e+30", ReadStatus::Ok, nullptr},  // 10^22: the last exact power
        {"1.23456789e+31", ReadStatus::Ok, nullptr},  // 10^23: the long way
        {"1.23456789e-14", ReadStatus::Ok, nullptr},  // 10^-22
        {"1.23456789e-15", ReadStatus::Ok, nullptr},  // 10^-23
        {"9.99999999e+99", ReadStatus::Ok, nullptr},
        {"0.00000000e+00", ReadStatus::Ok, nullptr},
        {"-0.00000000e+00", ReadStatus::Ok, nullptr},
        {"0.00000000e+99", ReadStatus::Ok, nullptr},
        {"1.23456789e,05", ReadStatus::BadReal, nullptr},
        {"1.23456789e.05", ReadStatus::BadReal, nullptr},
        {"1.23456789f+05", ReadStatus::BadReal, nullptr},
        {"1.23456789e+0x", ReadStatus::BadReal, nullptr},
        {"1.23456789e+05x", ReadStatus::BadReal, nullptr},
        {"1.23456789e+05\r", ReadStatus::BadReal, nullptr},
        {"1.2345678ae+05", ReadStatus::BadReal, nullptr},
        {"1/23456789e+05", ReadStatus::BadReal, nullptr},
        {"a.23456789e+05", ReadStatus::BadReal, nullptr},
        {"--1.23456789e+05", ReadStatus::BadReal, nullptr},
        {"-+1.23456789e+05", ReadStatus::BadReal, nullptr},
        {"1.23456789e++05", ReadStatus::BadReal, nullptr},
        {"1.23456789e+-05", ReadStatus::BadReal, nullptr},
        {"1.23456789e", ReadStatus::BadReal, nullptr},
        {"1.23456789\x80+05", ReadStatus::BadReal, nullptr},
        {"\xb1.23456789e+05", ReadStatus::BadReal, nullptr},
    };
    // The bytes just below '0' and just above '9' in each digit place.
    std::vector<std::string> off_by_one;
    const std::string spelling = "1.23456789e+05";
    for (size_t place : {0, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}) {
        for (char c : {'/', ':'}) {
            off_by_one.push_back(spelling);
            off_by_one.back()[place] = c;
        }
    }
    for (const std::string& text : off_by_one)
        cases.push_back({text.c_str(), ReadStatus::BadReal, nullptr});
    const std::string before = " 1.00000000e+00 2.00000000e+00 ";
    const std::string after =
        " 4.00000000e+00 5.00000000e+00 6.00000000e+00 7.00000000e+00 8.00000000e+00";
    for (const Case& c : cases) {
        const double expected = std::strtod(c.strtod_form ? c.strtod_form : c.value, nullptr);
        for (const char* line_end : {"\n", "\r\n"}) {
            for (bool last_line_end : {true, false}) {
                TempDir dir;
                const std::string path = (dir.path / "cat.dat").string();
                write_text_file(path, "17" + before + c.value + after + line_end + "18" + before +
                                          c.value + after + (last_line_end ? line_end : ""));
                for (size_t buffer : kBufferSizes) {
                    const std::string label = std::string(c.value) + ", buffer " +
                                              std::to_string(buffer) +
                                              (line_end[0] == '\r' ? ", CR LF" : ", LF") +
                                              (last_line_end ? "" : ", no last line end");
                    const Outcome fast = read_all(path, buffer, false);
                    if (c.status == ReadStatus::Ok) {
                        ASSERT_EQ(fast.records.size(), 2u) << label;
                        EXPECT_EQ(fast.records[1].id, 18) << label;
                        EXPECT_EQ(bits(fast.records[0].reals[2]), bits(expected)) << label;
                        EXPECT_EQ(bits(fast.records[1].reals[2]), bits(expected)) << label;
                    } else {
                        EXPECT_EQ(fast.records.size(), 0u) << label;
                        EXPECT_EQ(fast.last_status, c.status) << label;
                    }
                    const Outcome general = read_all(path, buffer, true);
                    expect_same(fast, general, label);
                    // As a real that is only checked, not converted: the
                    // same statuses and places.
                    const unsigned unneeded = kAllReals & ~(1u << 2);
                    expect_same(read_all(path, buffer, false, unneeded), general,
                                label + ", not needed", unneeded);
                }
            }
        }
    }
}

// Ids of every length around the eight digits that are read at once, with
// signs, leading zeros, the 32-bit edges and each value end after them.
TEST(RecordFastPath, IdsOfEveryLength) {
    struct Case {
        const char* id;
        ReadStatus status;
        int32_t value;
    };
    const Case cases[] = {
        {"0", ReadStatus::Ok, 0},
        {"7", ReadStatus::Ok, 7},
        {"42", ReadStatus::Ok, 42},
        {"1234567", ReadStatus::Ok, 1234567},
        {"9999999", ReadStatus::Ok, 9999999},
        {"12345678", ReadStatus::Ok, 12345678},
        {"123456789", ReadStatus::Ok, 123456789},
        {"2147483647", ReadStatus::Ok, 2147483647},
        {"0000000000002147483647", ReadStatus::Ok, 2147483647},
        {"0000012", ReadStatus::Ok, 12},
        {"-7", ReadStatus::Ok, -7},
        {"+7", ReadStatus::Ok, 7},
        {"-2147483648", ReadStatus::Ok, std::numeric_limits<int32_t>::min()},
        {"2147483648", ReadStatus::IntegerOverflow, 0},
        {"12345678901", ReadStatus::IntegerOverflow, 0},
        {"1234567x", ReadStatus::BadInteger, 0},
        {"123/", ReadStatus::BadInteger, 0},
        {"12:", ReadStatus::BadInteger, 0},
        {"1234567/", ReadStatus::BadInteger, 0},
        {"12345678:", ReadStatus::BadInteger, 0},
        {"1.0", ReadStatus::BadInteger, 0},
        {"1e3", ReadStatus::BadInteger, 0},
        {"1\r", ReadStatus::BadInteger, 0},
    };
    const std::string rest =
        "1.00000000e+00 2.00000000e+00 3.00000000e+00 4.00000000e+00 5.00000000e+00"
        " 6.00000000e+00 7.00000000e+00 8.00000000e+00\n";
    for (const Case& c : cases) {
        for (const char* separator : {" ", "\t", ",", " ,"}) {
            TempDir dir;
            const std::string path = (dir.path / "cat.dat").string();
            write_text_file(path, std::string(c.id) + separator + rest + "5 " + rest);
            for (size_t buffer : kBufferSizes) {
                const std::string label = std::string(c.id) + ", separator '" + separator +
                                          "', buffer " + std::to_string(buffer);
                const Outcome fast = read_all(path, buffer, false);
                if (c.status == ReadStatus::Ok) {
                    ASSERT_EQ(fast.records.size(), 2u) << label;
                    EXPECT_EQ(fast.records[0].id, c.value) << label;
                } else {
                    EXPECT_EQ(fast.records.size(), 0u) << label;
                    EXPECT_EQ(fast.last_status, c.status) << label;
                }
                expect_same(fast, read_all(path, buffer, true), label);
            }
        }
    }
}

}  // namespace
