// read_any_catalogue: the same doubles give the same particles whichever way
// they arrive (HDF5, gzip, zstd, xz, a pipe, a FIFO, standard input, a text
// with a header and other columns), equal bit for bit to the classic reader's
// on the nine-column file; and every fault is one clear error.
#include "io/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "base/error.h"
#include "io/byte_stream.h"
#include "io/catalogue.h"
#include "io/reader_fixtures.h"
#include "io/text_catalogue.h"
#include "io/value_conversion.h"
#include "support/run_program.h"

namespace {

using fixtures::Group;
using fixtures::Snapshot;

// Comparing patterns tells -0.0 from 0.0, which == does not, and lets a NaN equal itself.
uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Same count, same bits in mass, x, y, z; ids equal where both have them.
::testing::AssertionResult same_particles(const ParticleSet& expected, const ParticleSet& got) {
    if (expected.count != got.count) {
        return ::testing::AssertionFailure()
               << "count " << got.count << ", expected " << expected.count;
    }
    const auto n = static_cast<size_t>(expected.count);
    // The sizes are checked first because the loop below indexes these arrays up to the expected
    // count.
    if (got.mass.size() != n || got.x.size() != n || got.y.size() != n || got.z.size() != n) {
        return ::testing::AssertionFailure() << "arrays not of the count's size";
    }
    for (size_t i = 0; i < n; ++i) {
        const double e[4] = {expected.mass[i], expected.x[i], expected.y[i], expected.z[i]};
        const double g[4] = {got.mass[i], got.x[i], got.y[i], got.z[i]};
        for (int k = 0; k < 4; ++k) {
            if (bits(e[k]) != bits(g[k])) {
                return ::testing::AssertionFailure() << "particle " << i << " value " << k << ": "
                                                     << g[k] << " where " << e[k] << " expected";
            }
        }
        // The classic set keeps its ids in id and the other readers in id64, so the comparison
        // crosses the two fields and is skipped when either is empty.
        if (!expected.id.empty() && !got.id64.empty() && expected.id[i] != got.id64[i]) {
            return ::testing::AssertionFailure() << "particle " << i << " id " << got.id64[i];
        }
    }
    // Values in these arrays would mean that the reader stored columns nobody asked for, even if
    // the particles themselves agree.
    if (!got.id.empty() || !got.aux1.empty() || !got.aux4.empty()) {
        return ::testing::AssertionFailure() << "32-bit ids or unused columns filled";
    }
    return ::testing::AssertionSuccess();
}

// Gives read_catalogue its path as 256 characters filled up with blanks. A longer path would be
// cut, so the temporary directory must stay short enough.
std::string field(const std::string& path) {
    std::string f = path;
    f.resize(256, ' ');
    return f;
}

// Starts from an empty set and report on each call, so nothing is carried over from an earlier
// read. An exception passes through to the test and leaves report_out untouched.
ParticleSet read(const std::string& path, const ReaderOptions& options = {},
                 ReadReport* report_out = nullptr) {
    ParticleSet set;
    ReadReport report;
    read_any_catalogue(path, options, set, report);
    if (report_out != nullptr) *report_out = report;
    return set;
}

// Returns the error for the caller to examine. Other exception types are not caught, and a read
// that succeeds is recorded as a failure and yields a default Error, so the caller's checks still
// run.
Error read_error(const std::string& path, const ReaderOptions& options = {}) {
    ParticleSet set;
    ReadReport report;
    try {
        read_any_catalogue(path, options, set, report);
    } catch (const StarprofileError& e) {
        // A failed read must not leave a count behind that a caller could take for particles.
        EXPECT_EQ(set.count, 0);
        return e.error();
    }
    ADD_FAILURE() << path << " was read without error";
    return {};
}

// Writes `bytes` into a pipe from a thread of its own while `read_end` is read.
struct PipeWriter {
    int read_end = -1;
    std::thread writer;
    // A pipe holds a limited amount, so writing a large text from the thread that reads it would
    // block for good once the pipe was full.
    explicit PipeWriter(const std::string& bytes) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        read_end = ends[0];
        // The thread owns a copy of the bytes and the write end. Closing that end when done is
        // what gives the reader its end of file.
        writer = std::thread([bytes, w = ends[1]] {
            size_t done = 0;
            while (done < bytes.size()) {
                // A write to a pipe may take only part of the data, so the loop continues from
                // where the last one stopped.
                const ssize_t n = ::write(w, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(w);
        });
    }
    ~PipeWriter() {
        // The read end stays open until the join, since writing to a pipe without a reader raises
        // SIGPIPE. The join waits for the last write, so the reader must have drained enough for
        // the rest to fit.
        writer.join();
        ::close(read_end);
    }
};

// The catalogue of `count` particles: its doubles, its nine-column text and
// the classic reader's particles.
struct Catalogue {
    // These arrays run in parallel: entry i of each, like entry i of id, belongs to line i of
    // text.
    std::vector<double> mass, x, y, z;
    std::vector<int32_t> id;
    std::string text;
    ParticleSet classic;
};

// Each particle takes four consecutive doubles, in the order mass, x, y, z. The seed is fixed, so
// a smaller catalogue is the beginning of a larger one.
Catalogue make_catalogue(const std::filesystem::path& dir, size_t count) {
    Catalogue c;
    const std::vector<double> values = fixtures::awkward_doubles(4 * count, 2024);
    for (size_t i = 0; i < count; ++i) {
        // 7919 shares no factor with 100000, so ids do not repeat below 100000 particles. They run
        // from -5000 to 94999: particle 0 gets -5000 and particle 1 gets 2919. The cast comes
        // before the subtraction, which would otherwise wrap around in size_t.
        c.id.push_back(static_cast<int32_t>(i * 7919 % 100000) - 5000);
        c.mass.push_back(values[4 * i]);
        c.x.push_back(values[4 * i + 1]);
        c.y.push_back(values[4 * i + 2]);
        c.z.push_back(values[4 * i + 3]);
        c.text += fixtures::nine_column_line(c.id[i], c.mass[i], c.x[i], c.y[i], c.z[i]);
    }
    // The file stays in the directory, and a test can read it again as plain text through the new
    // reader.
    const std::string path = (dir / "plain.dat").string();
    write_text_file(path, c.text);
    read_catalogue(field(path), c.classic);
    return c;
}

// Takes the half-open range [from, to), so neighbouring ranges share no particle. The type is left
// at Group's default, 4.
Group stars_group(const Catalogue& c, size_t from, size_t to) {
    Group g;
    for (size_t i = from; i < to; ++i) {
        g.coordinates.insert(g.coordinates.end(), {c.x[i], c.y[i], c.z[i]});
        g.masses.push_back(c.mass[i]);
        // Widening through int64_t keeps the sign: -5000 becomes 64 bits that read as -5000 again.
        // Going through uint32_t would give 4294962296.
        g.ids.push_back(static_cast<uint64_t>(static_cast<int64_t>(c.id[i])));
    }
    return g;
}

// Must stay above 1001, the last inner cut of the split snapshot below.
constexpr size_t kParticles = 3000;

TEST(ReadAnyCatalogue, SameParticlesWhicheverWayTheyArrive) {
    TempDir dir;
    const Catalogue c = make_catalogue(dir.path, kParticles);
    ASSERT_EQ(c.classic.count, static_cast<int64_t>(kParticles));
    // The ways below are compared with the classic reader's particles, so those must first be
    // shown to carry the original doubles.
    for (size_t i = 0; i < kParticles; ++i) {
        ASSERT_EQ(bits(c.classic.x[i]), bits(c.x[i])) << "17 digits read back, particle " << i;
    }
    const auto path = [&](const char* name) { return (dir.path / name).string(); };

    // One input with the options to read it and the format string the report must then give.
    struct Way {
        std::string name;
        std::string file;
        ReaderOptions options;
        std::string format;
    };
    std::vector<Way> ways;
    ways.push_back({"plain text", path("plain.dat"), {}, "text"});

    // The pieces are cut by byte count, so a line may begin in one member and end in the next.
    fixtures::write_bytes(path("cat.gz"), fixtures::gzip_bytes(c.text, 3));
    fixtures::write_bytes(path("cat.zst"), fixtures::zstd_bytes(c.text, 3));
    fixtures::write_bytes(path("cat.xz"), fixtures::xz_bytes(c.text, 2));
    // Compressed whatever the name says.
    fixtures::write_bytes(path("named.txt"), fixtures::zstd_bytes(c.text));
    ways.push_back({"gzip, three members", path("cat.gz"), {}, "gzip text"});
    ways.push_back({"zstd, three frames", path("cat.zst"), {}, "zstd text"});
    ways.push_back({"xz, two streams", path("cat.xz"), {}, "xz text"});
    ways.push_back({"zstd named .txt", path("named.txt"), {}, "zstd text"});

    // A header, comments, CR LF, commas and tabs, columns z id y mass x extra.
    std::string reordered = "# made by hand\n  z id y mass x note\r\n";
    for (size_t i = 0; i < kParticles; ++i) {
        char line[512];
        // The fields are separated by a tab, blanks and commas in turn. For every hundredth record
        // the last argument ends the line with a bare LF and adds a comment line, after which the
        // final CR LF forms a blank line.
        std::snprintf(line, sizeof line, "%.17g\t%d , %.17g %.17g,%.17g  text%s\r\n", c.z[i],
                      c.id[i], c.y[i], c.mass[i], c.x[i], i % 100 == 0 ? "\n# between\n" : "");
        reordered += line;
    }
    write_text_file(path("reordered.txt"), reordered);
    ReaderOptions columns;
    // Column numbers start at 1 and follow the order written above: z, id, y, mass, x. The sixth
    // field, text, belongs to no column.
    columns.columns = parse_columns_option("mass=4,x=5,y=3,z=1,id=2");
    ways.push_back({"header and reordered columns", path("reordered.txt"), columns, "text"});
    fixtures::write_bytes(path("reordered.txt.gz"), fixtures::gzip_bytes(reordered));
    ways.push_back({"the same, gzip", path("reordered.txt.gz"), columns, "gzip text"});

    Snapshot single;
    single.groups = {stars_group(c, 0, kParticles)};
    // In a snapshot of one file the total must equal the rows in the file, or the reader rejects
    // it.
    single.total[4] = kParticles;
    fixtures::write_snapshot(path("snap.hdf5"), single);
    ways.push_back({"HDF5, 64-bit", path("snap.hdf5"), {}, "HDF5 snapshot"});

    // Split over three files with a user block, a .dat name and some dark
    // matter that the default rule leaves out.
    const size_t cuts[] = {0, 1000, 1001, kParticles};
    // The cuts give parts of 1000, 1 and 1999 stars, so one part holds a single row.
    for (int f = 0; f < 3; ++f) {
        Snapshot part;
        Group dark;
        dark.type = 1;
        dark.coordinates = {1, 2, 3};
        dark.masses = {9};
        part.groups = {dark, stars_group(c, cuts[f], cuts[f + 1])};
        // Each of the three parts holds one particle of type 1. Reading them by mistake would give
        // 3003 particles instead of 3000.
        part.total[1] = 3;
        part.total[4] = kParticles;
        part.files = 3;
        // Only the middle part has a user block, so the parts of one snapshot differ in where
        // their HDF5 data begin.
        part.user_block = f == 1 ? 1024 : 0;
        fixtures::write_snapshot(path(("split.00" + std::to_string(f) + ".hdf5").c_str()), part);
    }
    // Although part 1 is named, the stars of part 0 must come first, because same_particles
    // compares in order.
    ways.push_back(
        {"HDF5 split, middle part named", path("split.001.hdf5"), {}, "HDF5 snapshot (3 files)"});
    // Neither the name nor the first bytes show HDF5 here; the signature first appears at byte
    // 4096.
    Snapshot user_block = single;
    user_block.user_block = 4096;
    fixtures::write_snapshot(path("snapshot.dat"), user_block);
    ways.push_back(
        {"HDF5 with a user block, named .dat", path("snapshot.dat"), {}, "HDF5 snapshot"});

    for (const Way& way : ways) {
        ReadReport report;
        const ParticleSet set = read(way.file, way.options, &report);
        EXPECT_TRUE(same_particles(c.classic, set)) << way.name;
        EXPECT_EQ(set.id64.size(), kParticles) << way.name;
        EXPECT_EQ(report.format, way.format) << way.name;
        // A chosen mass column doubles as the mark of a text with a header line: just the two
        // reordered inputs set one.
        EXPECT_EQ(report.header_passed_over, way.options.columns.mass != 0) << way.name;
    }

    // Inputs that cannot be read twice: a pipe by its /dev/fd name, a FIFO,
    // standard input; plain and compressed.
    for (const std::string& bytes : {c.text, fixtures::gzip_bytes(c.text, 2)}) {
        {
            // The inner scope joins the writer and closes the pipe before the next kind of input
            // is tried.
            PipeWriter pipe(bytes);
            EXPECT_TRUE(
                same_particles(c.classic, read("/dev/fd/" + std::to_string(pipe.read_end))));
        }
        {
            const std::string fifo = path("fifo");
            // The name is removed after use, or mkfifo would fail in the second round, when the
            // compressed bytes are sent.
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            // Opening a FIFO for writing waits until someone opens it for reading, so the writer
            // needs its own thread. It refers to local variables and is joined before they go out
            // of scope.
            std::thread writer([&] { fixtures::write_bytes(fifo, bytes); });
            EXPECT_TRUE(same_particles(c.classic, read(fifo)));
            writer.join();
            ::unlink(fifo.c_str());
        }
        {
            // "-" is whatever descriptor the front end hands over.
            PipeWriter pipe(bytes);
            ReaderOptions options;
            options.dash_descriptor = pipe.read_end;
            ReadReport report;
            ParticleSet set;
            EXPECT_NO_THROW(read_any_catalogue("-", options, set, report));
            EXPECT_TRUE(same_particles(c.classic, set));
            EXPECT_EQ(report.files, std::vector<std::string>{"standard input"});
        }
    }
}

// Lines and values falling across the ends of the line buffer, and a line
// much longer than it.
TEST(ReadTextCatalogue, AnyBufferSize) {
    TempDir dir;
    const Catalogue c = make_catalogue(dir.path, 200);
    // The comment line is 5001 characters long, more than the largest buffer tried below.
    std::string text = "#" + std::string(5000, 'c') + "\n" + c.text;
    // Inserts before the final newline, so the last record gains a long run of blanks and a tenth
    // field that the layout has no use for.
    text.insert(text.size() - 1, std::string(3000, ' ') + "trailing");
    const std::string path = (dir.path / "long.txt").string();
    for (const std::string& bytes : {text, fixtures::xz_bytes(text)}) {
        fixtures::write_bytes(path, bytes);
        // With a buffer of 1 each byte falls at a boundary. The other sizes put the boundaries at
        // different places inside values and line ends.
        for (size_t buffer : {size_t{1}, size_t{7}, size_t{64}, size_t{4099}}) {
            ByteStream stream;
            // The file is opened anew for each size, so each read starts at byte 0 with a fresh
            // decoder.
            attach_byte_stream(stream, ::open(path.c_str(), O_RDONLY), true, path, 5);
            ParticleSet set;
            ReadReport report;
            read_text_catalogue(stream, TextLayout{}, set, report, buffer);
            close_byte_stream(stream);
            EXPECT_TRUE(same_particles(c.classic, set)) << "buffer " << buffer;
        }
    }
}

TEST(ReadAnyCatalogue, Float32WidenedExactlyAndMassTable) {
    TempDir dir;
    // Twelve values make four rows of coordinates. They include the largest float, the smallest
    // normal and subnormal ones and a negative zero; 16777217 is 2^24 + 1 and is already rounded
    // to 16777216 as a float.
    const float floats[] = {0.1f,          -3.75f,       1e-45f /* subnormal */,
                            3.4028235e38f, -0.0f,        1.17549435e-38f,
                            16777217.0f,   0.333333343f, -2.5e-30f,
                            7.0f,          1e30f,        -123.456f};
    std::vector<double> widened;
    // A double holds every float exactly, so the widened values are the precise bits to expect,
    // not approximations.
    for (const float f : floats) widened.push_back(static_cast<double>(f));
    // Both byte orders are tried, so at least one of them differs from the machine's own.
    for (const hid_t type : {H5T_IEEE_F32LE, H5T_IEEE_F32BE}) {
        Snapshot s;
        Group g;
        g.coordinates = widened;
        g.coordinate_type = type;
        g.masses.clear();  // every star has the table's mass
        s.groups = {g};
        s.total[4] = 4;
        // The table holds the float 0.1 widened to double, which differs from the double 0.1, so a
        // reader that rounds or reparses the value would be noticed.
        s.mass_table[4] = 0.1f;  // a float mass stays the double written
        const std::string path = (dir.path / "f32.hdf5").string();
        fixtures::write_snapshot(path, s);
        const ParticleSet set = read(path);
        ASSERT_EQ(set.count, 4);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(bits(set.x[i]), bits(widened[3 * i]));
            EXPECT_EQ(bits(set.y[i]), bits(widened[3 * i + 1]));
            EXPECT_EQ(bits(set.z[i]), bits(widened[3 * i + 2]));
            EXPECT_EQ(bits(set.mass[i]), bits(static_cast<double>(0.1f)));
        }
        EXPECT_TRUE(set.id64.empty());

        // The mass table still holds 0.1f, so the last three stars show that a Masses dataset
        // takes precedence over it.
        s.groups[0].masses = {widened[0], widened[1], widened[2], widened[3]};
        s.groups[0].mass_type = type;
        fixtures::write_snapshot(path, s);
        const ParticleSet with_masses = read(path);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bits(with_masses.mass[i]), bits(widened[i]));
    }
}

TEST(ReadAnyCatalogue, SixtyFourBitIds) {
    TempDir dir;
    // 2^63 + 5 does not fit a signed 64-bit integer. It is kept as the same bits, which read as a
    // negative number until cast back, and ids_unsigned tells a caller to do so.
    const uint64_t big = (uint64_t{1} << 63) + 5;
    Snapshot s;
    Group g;
    g.coordinates = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    g.masses = {1, 1, 1};
    g.ids = {big, 1, uint64_t{1} << 40};
    s.groups = {g};
    s.total[4] = 3;
    const std::string path = (dir.path / "ids.hdf5").string();
    fixtures::write_snapshot(path, s);
    ReadReport unsigned_report;
    const ParticleSet set = read(path, {}, &unsigned_report);
    ASSERT_EQ(set.id64.size(), 3u);
    EXPECT_EQ(static_cast<uint64_t>(set.id64[0]), big);
    EXPECT_EQ(set.id64[2], int64_t{1} << 40);
    EXPECT_TRUE(unsigned_report.ids_unsigned);

    s.groups[0].ids = {7, 8, 9};
    // Big-endian signed 32-bit ids must be byte-swapped and widened, and the report must then call
    // them signed.
    s.groups[0].id_type = H5T_STD_I32BE;
    fixtures::write_snapshot(path, s);
    ReadReport signed_report;
    EXPECT_EQ(read(path, {}, &signed_report).id64, (std::vector<int64_t>{7, 8, 9}));
    EXPECT_FALSE(signed_report.ids_unsigned);

    // Ids in one group read and not in the other: none kept, and a note says so.
    Group dark = g;
    dark.type = 1;
    dark.ids.clear();
    s.groups = {dark, g};
    s.total[1] = 3;
    fixtures::write_snapshot(path, s);
    ReaderOptions both;
    both.types = {1, 4};
    ReadReport report;
    EXPECT_TRUE(read(path, both, &report).id64.empty());
    // The note is the only sign that ids present in one of the groups were dropped, so exactly one
    // is required.
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("ids not kept"), std::string::npos);

    const std::string text_path = (dir.path / "ids.txt").string();
    // These are the two ends of the signed 64-bit range and a number with an explicit plus sign.
    write_text_file(text_path,
                    "9223372036854775807 1 2 3 4\n-9223372036854775808 1 2 3 4\n+12 1 2 3 4\n");
    ReaderOptions options;
    options.columns = parse_columns_option("id=1,mass=2,x=3,y=4,z=5");
    EXPECT_EQ(read(text_path, options).id64, (std::vector<int64_t>{INT64_MAX, INT64_MIN, 12}));
    // 2^63 is one above the largest id, and it stands in the second record, after one that reads
    // well.
    write_text_file(text_path, "1 1 2 3 4\n9223372036854775808 1 2 3 4\n");
    EXPECT_NE(read_error(text_path, options).detail.find("outside the 64-bit range"),
              std::string::npos);
}

// The header's units, time, redshift and box, where each code family puts
// them; a value that is there but not a number of the kind is the
// catalogue's failure.
TEST(ReadAnyCatalogue, SnapshotMetadata) {
    using fixtures::MetaAttribute;
    TempDir dir;
    const std::string path = (dir.path / "meta.hdf5").string();
    // Gives two valid stars with the attributes under test added, so a failed read can be put down
    // to those attributes.
    auto snapshot = [](std::vector<MetaAttribute> meta) {
        Snapshot s;
        Group g;
        g.coordinates = {0, 0, 0, 1, 1, 1};
        g.masses = {1, 2};
        s.groups = {g};
        s.total[4] = 2;
        s.meta = std::move(meta);
        return s;
    };
    const std::optional<double> none;
    struct Layout {
        std::string name;
        std::vector<MetaAttribute> meta;
        // Filled by position: length, mass and velocity units, time, redshift, box, Hubble
        // parameter, time unit, comoving flag. An empty entry means that the value must be
        // reported as absent.
        SnapshotMeta expected;
    };
    // A single BoxSize stands for a cube, so 25 must come back as three equal edges.
    const std::array<double, 3> cube = {25.0, 25.0, 25.0};
    // Of the units of velocity and time, one is given and the other derived from the length:
    // 3.085678e21 cm over 1e5 cm/s gives 3.085678e16 s, and 3.085678e24 cm over 3.085678e19 s
    // gives about 1e5 cm/s. An h stored as a 32-bit float is expected as that float widened. The
    // last layout has h in two places, and the header's 0.5 must win.
    const Layout layouts[] = {
        {"nothing", {}, {}},
        {"Gadget-2/AREPO, all in the header",
         {{"Header", "Time", {0.25}},
          {"Header", "Redshift", {3.0}},
          {"Header", "BoxSize", {25.0}},
          {"Header", "HubbleParam", {0.6774}},
          {"Header", "UnitLength_in_cm", {3.085678e21}},
          {"Header", "UnitMass_in_g", {1.989e43}},
          {"Header", "UnitVelocity_in_cm_per_s", {1e5}}},
         {3.085678e21, 1.989e43, 1e5, 0.25, 3.0, cube, 0.6774, 3.085678e21 / 1e5, {}}},
        {"Gadget-4, units and h in the parameters, scalars",
         {{"Header", "Time", {1.5}, H5T_IEEE_F64LE, true},
          {"Header", "BoxSize", {0.0}, H5T_IEEE_F64LE, true},
          {"Parameters", "UnitLength_in_cm", {3.085678e24}, H5T_IEEE_F64LE, true},
          {"Parameters", "UnitMass_in_g", {1.989e43}, H5T_IEEE_F64LE, true},
          {"Parameters", "UnitVelocity_in_cm_per_s", {1e5}, H5T_STD_I32LE, true},
          {"Parameters", "HubbleParam", {0.6774}, H5T_IEEE_F32LE, true},
          {"Parameters", "ComovingIntegrationOn", {0}, H5T_STD_I32LE, true}},
         {3.085678e24, 1.989e43, 1e5, 1.5, none, std::array<double, 3>{0.0, 0.0, 0.0},
          static_cast<double>(0.6774f), 3.085678e24 / 1e5, false}},
        {"SWIFT, units in /Units, h in /Cosmology, a box per axis",
         {{"Header", "Time", {0.5}},
          {"Header", "Redshift", {1.0}},
          {"Header", "BoxSize", {10.0, 20.0, 30.0}},
          {"Units", "Unit length in cgs (U_L)", {3.085678e24}},
          {"Units", "Unit mass in cgs (U_M)", {1.98841e43}},
          {"Units", "Unit time in cgs (U_t)", {3.085678e19}},
          {"Cosmology", "h", {0.7}},
          {"Cosmology", "Cosmological run", {1}, H5T_STD_I32LE}},
         {3.085678e24, 1.98841e43, 3.085678e24 / 3.085678e19, 0.5, 1.0,
          std::array<double, 3>{10.0, 20.0, 30.0}, 0.7, 3.085678e19, true}},
        {"the header first",
         {{"Header", "HubbleParam", {0.5}}, {"Parameters", "HubbleParam", {0.9}}},
         {none, none, none, none, none, std::nullopt, 0.5, none, {}}},
    };
    for (const Layout& l : layouts) {
        fixtures::write_snapshot(path, snapshot(l.meta));
        ReadReport report;
        read(path, {}, &report);
        const SnapshotMeta& m = report.snapshot;
        // The comparisons are exact, so a derived unit must come from the same single division as
        // in the table. An absent value equals only an absent one, so a made-up default fails too.
        EXPECT_EQ(m.unit_length_cm, l.expected.unit_length_cm) << l.name;
        EXPECT_EQ(m.unit_mass_g, l.expected.unit_mass_g) << l.name;
        EXPECT_EQ(m.unit_velocity_cm_per_s, l.expected.unit_velocity_cm_per_s) << l.name;
        EXPECT_EQ(m.time, l.expected.time) << l.name;
        EXPECT_EQ(m.redshift, l.expected.redshift) << l.name;
        EXPECT_EQ(m.box_size, l.expected.box_size) << l.name;
        EXPECT_EQ(m.hubble_param, l.expected.hubble_param) << l.name;
        EXPECT_EQ(m.unit_time_s, l.expected.unit_time_s) << l.name;
        EXPECT_EQ(m.comoving, l.expected.comoving) << l.name;
    }

    const double nan = std::nan("");
    struct Fault {
        MetaAttribute attribute;
        std::string place;
        std::string detail;
    };
    // Each attribute is valid HDF5 that the reader cannot use: not a number, the wrong number of
    // values, out of range or of an unsupported width. The last one has 65 values, one more than
    // the 64 accepted.
    const Fault faults[] = {
        {{"Header", "Time", {nan}}, "/Header/Time", "is nan, not a number"},
        {{"Header", "Redshift", {1.0, 2.0}}, "/Header/Redshift", "has 2 values; expected 1"},
        {{"Header", "BoxSize", {1.0, 2.0}}, "/Header/BoxSize", "has 2 values; expected 1 or 3"},
        {{"Header", "BoxSize", {-5.0}}, "/Header/BoxSize", "a box edge cannot be negative"},
        {{"Parameters", "UnitLength_in_cm", {0.0}},
         "/Parameters/UnitLength_in_cm",
         "is 0; a unit must be above 0"},
        {{"Header", "Time", {1.0}, H5T_NATIVE_LDOUBLE},
         "/Header/Time",
         "holds floats of 16 bytes; expected 4 or 8"},
        {{"Header", "NumPart_Total_HighWord", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         "/Header/NumPart_Total_HighWord",
         "has 65 values; expected 1 to 64"},
    };
    for (const Fault& f : faults) {
        Snapshot s = snapshot({f.attribute});
        // HDF5 refuses a second attribute of the same name on a group, so the writer's own high
        // word is left out when the fault supplies one.
        s.high_word = f.attribute.name != "NumPart_Total_HighWord";
        fixtures::write_snapshot(path, s);
        const Error e = read_error(path);
        EXPECT_EQ(e.kind, ErrorKind::Catalogue) << f.place;
        EXPECT_EQ(e.subject, path) << f.place;
        EXPECT_EQ(e.place, f.place);
        EXPECT_NE(e.detail.find(f.detail), std::string::npos) << f.place << ": " << e.detail;
    }
}

// Particles come file by file, and type by type in increasing type number
// within a file, whatever the order asked for.
TEST(ReadAnyCatalogue, TypesAndTheirOrder) {
    TempDir dir;
    // The x values identify the particles, so the tests below can check selection and order by
    // comparing x alone.
    auto group = [](int type, std::vector<double> xs) {
        Group g;
        g.type = type;
        for (const double x : xs) g.coordinates.insert(g.coordinates.end(), {x, 0, 0});
        g.masses.assign(xs.size(), 1.0);
        return g;
    };
    // File 0: types 0 and 2; file 1: type 2 only (type 0 absent there).
    for (int f = 0; f < 2; ++f) {
        Snapshot s;
        s.groups = f == 0 ? std::vector<Group>{group(0, {1, 2}), group(2, {10})}
                          : std::vector<Group>{group(2, {20, 21})};
        // Totals cover both files: type 0 has 2 + 0 particles and type 2 has 1 + 2. The counts per
        // file are derived from each file's groups.
        s.total[0] = 2;
        s.total[2] = 3;
        s.files = 2;
        fixtures::write_snapshot((dir.path / ("mix." + std::to_string(f) + ".h5")).string(), s);
    }
    const std::string path = (dir.path / "mix.1.h5").string();
    ReaderOptions both;
    // Type 2 is asked for first, yet the result begins with type 0 of file 0, then type 2 of file
    // 0, then type 2 of file 1, even though file 1 is the one named.
    both.types = parse_types_option("2,0");
    EXPECT_EQ(read(path, both).x, (std::vector<double>{1, 2, 10, 20, 21}));
    ReaderOptions dark;
    // File 1 has no group for type 0, which is no error because its header counts none there.
    dark.types = {0};
    EXPECT_EQ(read(path, dark).x, (std::vector<double>{1, 2}));

    // No stars and two types with particles: the error lists the counts.
    const Error e = read_error(path);
    EXPECT_EQ(e.kind, ErrorKind::Catalogue);
    EXPECT_NE(e.detail.find("type 0: 2, type 1: 0, type 2: 3"), std::string::npos) << e.detail;

    // Type 3 has an entry in the header with a count of 0, so the failure is a lack of particles.
    // Type 6 lies beyond the six entries, 0 to 5, and gets a different error.
    ReaderOptions empty_type;
    empty_type.types = {3};
    EXPECT_EQ(read_error(path, empty_type).kind, ErrorKind::NoParticles);
    ReaderOptions beyond;
    beyond.types = {6};
    EXPECT_NE(read_error(path, beyond).detail.find("not in this snapshot"), std::string::npos);

    // One type only: that one is the default.
    Snapshot gas;
    gas.groups = {group(0, {5})};
    gas.total[0] = 1;
    const std::string gas_path = (dir.path / "gas.hdf5").string();
    fixtures::write_snapshot(gas_path, gas);
    ReadReport report;
    EXPECT_EQ(read(gas_path, {}, &report).x, std::vector<double>{5});
    ReaderOptions text_options;
    text_options.columns.mass = 1;  // passed over for a snapshot, with a note
    text_options.columns.x = 2;
    read(gas_path, text_options, &report);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("column map is passed over"), std::string::npos);

    // Counts above 2^32 per type are read through the high word.
    Snapshot counts = gas;
    // 3 * 2^32 + 1 is 12884901889. A reader that ignored the high word would report 1, so the full
    // number in the error shows that both words were joined.
    counts.total[1] = (uint64_t{3} << 32) + 1;
    counts.this_file = {1, 0, 0, 0, 0, 0};
    fixtures::write_snapshot(gas_path, counts);
    const Error big = read_error(gas_path);
    EXPECT_NE(big.detail.find("type 1: 12884901889"), std::string::npos) << big.detail;
}

struct HdfFault {
    std::string name;
    std::function<void(Snapshot&)> change;  // applied to a good one-file snapshot
    std::string place;
    // May contain {path}, which the test replaces with the snapshot's path before it compares.
    std::string detail;
};

TEST(ReadAnyCatalogue, HdfFaults) {
    TempDir dir;
    auto good = [] {
        Snapshot s;
        Group g;
        g.coordinates = {0, 0, 0, 1, 1, 1};
        g.masses = {1, 2};
        s.groups = {g};
        s.total[4] = 2;
        return s;
    };
    // The changes are made so that the intended check is the one that fails; where a header count
    // is altered, the counts it is compared with are altered too if they would fail first.
    const HdfFault faults[] = {
        {"group missing",
         [](Snapshot& s) {
             s.groups.clear();
             // With no groups left the derived count would be 0, so the count of 2 is given by
             // hand to make the header promise a group that is absent.
             s.this_file = {0, 0, 0, 0, 2, 0};
         },
         "/PartType4", "is missing"},
        {"fewer rows than the header",
         [](Snapshot& s) {
             s.this_file = {0, 0, 0, 0, 3, 0};
             // The total is raised along with the file's count; otherwise the two would disagree
             // and hide the wrong shape of the dataset.
             s.total[4] = 3;
         },
         "/PartType4/Coordinates", "is 2 x 3; expected 3 x 3"},
        {"masses of another length",
         [](Snapshot& s) {
             s.groups[0].masses = {1, 2, 3};
         },
         "/PartType4/Masses", "is 3; expected 2"},
        {"no masses, table zero", [](Snapshot& s) { s.groups[0].masses.clear(); },
         "/PartType4/Masses", "is missing and MassTable gives type 4 the mass 0"},
        {"integer coordinates", [](Snapshot& s) { s.groups[0].coordinate_type = H5T_STD_I32LE; },
         "/PartType4/Coordinates", "no 32- or 64-bit floats"},
        // In one file the counts are the totals (a damaged count can read
        // back as zeros).
        {"one file disagrees with the total", [](Snapshot& s) { s.total[4] = 5; },
         "/Header/NumPart_Total",
         "type 4: 5 particles where NumPart_ThisFile gives 2 in a snapshot of one file"},
        {"the total of no particles in one file", [](Snapshot& s) { s.total[4] = 0; },
         "/Header/NumPart_Total",
         "type 4: 0 particles where NumPart_ThisFile gives 2 in a snapshot of one file"},
        {"a part missing", [](Snapshot& s) { s.files = 2; }, "",
         "does not exist, but " + std::string("{path}") +
             " gives NumFilesPerSnapshot 2 (files 0 to 1)"},
        // Two billion files claimed, one there: the first missing one is
        // named before anything is reserved for the others.
        {"files beyond those there", [](Snapshot& s) { s.files = 2147483647; }, "",
         "does not exist, but " + std::string("{path}") +
             " gives NumFilesPerSnapshot 2147483647 (files 0 to 2147483646)"},
    };
    for (const HdfFault& f : faults) {
        Snapshot s = good();
        f.change(s);
        // The name carries file number 0, so a snapshot that claims more files makes the reader
        // look for bad.1.hdf5 next.
        const std::string path = (dir.path / "bad.0.hdf5").string();
        fixtures::write_snapshot(path, s);
        const Error e = read_error(path);
        const bool missing_part = f.detail.find("{path}") != std::string::npos;
        std::string detail = f.detail;
        if (missing_part) detail.replace(detail.find("{path}"), 6, path);
        EXPECT_EQ(e.kind, ErrorKind::Catalogue) << f.name;
        EXPECT_EQ(e.place, f.place) << f.name;
        EXPECT_NE(e.detail.find(detail), std::string::npos) << f.name << ": " << e.detail;
        // A missing part is reported under its own name, and the file that was named appears in
        // the detail instead.
        EXPECT_EQ(e.subject, missing_part ? (dir.path / "bad.1.hdf5").string() : path) << f.name;
    }

    // Split: the parts' counts must add up to the total.
    for (int f = 0; f < 2; ++f) {
        Snapshot part = good();
        // Each part holds 2 particles, so the parts add up to 4 where both headers give 5. No part
        // is wrong by itself; only the sum shows it.
        part.total[4] = 5;
        part.files = 2;
        fixtures::write_snapshot((dir.path / ("split." + std::to_string(f) + ".hdf5")).string(),
                                 part);
    }
    const Error split = read_error((dir.path / "split.1.hdf5").string());
    EXPECT_EQ(split.place, "/Header/NumPart_Total");
    EXPECT_NE(split.detail.find("type 4: the files hold 4 particles (NumPart_ThisFile), the "
                                "total gives 5"),
              std::string::npos)
        << split.detail;

    // A damaged file: cut short, or its middle overwritten.
    Snapshot s = good();
    const std::string path = (dir.path / "damaged.hdf5").string();
    fixtures::write_snapshot(path, s);
    const std::string bytes = read_text_file(path);
    fixtures::write_bytes(path, bytes.substr(0, bytes.size() / 2));
    Error e = read_error(path);
    EXPECT_EQ(e.kind, ErrorKind::Catalogue);
    EXPECT_NE(e.detail.find("cannot be opened as an HDF5 file"), std::string::npos) << e.detail;
    std::string scrambled = bytes;
    // The first 64 bytes are kept, so the file still begins with the HDF5 signature and is taken
    // for HDF5, while the structures after it are overwritten.
    for (size_t i = 64; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(i * 37);
    fixtures::write_bytes(path, scrambled);
    e = read_error(path);
    // Only the kind and the subject are checked, as the detail depends on which damaged structure
    // HDF5 meets first.
    EXPECT_EQ(e.kind, ErrorKind::Catalogue);
    EXPECT_EQ(e.subject, path);

    // Split, but the name has no file number.
    s.files = 2;
    fixtures::write_snapshot(path, s);
    EXPECT_NE(read_error(path).detail.find("the name has no file number"), std::string::npos);

    // An HDF5 file through a pipe.
    PipeWriter pipe(bytes);
    EXPECT_NE(read_error("/dev/fd/" + std::to_string(pipe.read_end))
                  .detail.find("must be named as a regular file"),
              std::string::npos);
}

TEST(ReadAnyCatalogue, CompressedFaults) {
    TempDir dir;
    const Catalogue c = make_catalogue(dir.path, 2000);
    struct Case {
        std::string name;
        std::string bytes;
        std::string detail;
    };
    const std::string gz = fixtures::gzip_bytes(c.text);
    const std::string zst = fixtures::zstd_bytes(c.text);
    const std::string xz = fixtures::xz_bytes(c.text);
    auto corrupt = [](std::string b) {
        // Inverting the bits changes each of the 16 bytes for certain, which writing a fixed value
        // would not. The input must be at least 32 bytes long.
        for (size_t i = b.size() / 2; i < b.size() / 2 + 16; ++i) b[i] = static_cast<char>(~b[i]);
        return b;
    };
    // A gzip trailer has 8 bytes, a checksum and a length, so cutting 4 leaves the compressed data
    // complete and only the trailer short. The garbage case follows a complete member, where
    // another member could have begun.
    const Case cases[] = {
        {"gzip truncated", gz.substr(0, gz.size() - 100), "truncated"},
        {"gzip without its trailer", gz.substr(0, gz.size() - 4), "truncated"},
        {"gzip corrupt", corrupt(gz), "corrupt compressed data"},
        {"gzip and garbage", gz + "garbage", "are not a gzip member"},
        {"zstd truncated", zst.substr(0, zst.size() - 100), "truncated"},
        {"zstd corrupt", corrupt(zst), "corrupt compressed data"},
        {"xz truncated", xz.substr(0, xz.size() - 100), "truncated"},
        {"xz corrupt", corrupt(xz),
         "corrupt compressed data (the xz data are damaged or fail their integrity check)"},
        {"magic only", "\x28\xb5\x2f\xfd", "truncated"},
    };
    // All cases use one name that points to none of the three formats, so the format has to be
    // found from the bytes.
    const std::string path = (dir.path / "cat.z").string();
    for (const Case& k : cases) {
        fixtures::write_bytes(path, k.bytes);
        const Error e = read_error(path);
        EXPECT_EQ(e.kind, ErrorKind::Catalogue) << k.name;
        EXPECT_EQ(e.subject, path) << k.name;
        EXPECT_NE(e.detail.find(k.detail), std::string::npos) << k.name << ": " << e.detail;
        EXPECT_NE(e.place.find("stream"), std::string::npos) << k.name << ": " << e.place;
    }
}

TEST(ReadAnyCatalogue, TextLayoutsAndFaults) {
    TempDir dir;
    const std::string path = (dir.path / "cat.txt").string();
    struct Case {
        std::string name;
        std::string text;
        std::string columns;  // empty: the nine-column layout
        int64_t count;        // -1: an error
        std::string place;
        std::string detail;
    };
    // The reals use spellings known from Fortran: 1.0+3 is 1000 and 2D0 is 2. The record is valid,
    // so it can stand before or after a faulty line.
    const std::string nine = "1 1.0 0 1.0+3 2D0 -3e-1 0 0 0\n";
    // Line numbers in the expected places count comments and headers too. A first line with a word
    // in a needed column passes as a header, which is why "1 2 0 x ..." leaves one record, while
    // the same kind of mistake on a later line is an error. The first case also ends without a
    // newline.
    const Case cases[] = {
        {"classic spellings", nine + "2,2.0, 0 ,Inf,nan,-infinity,0,0,0", "", 2, "", ""},
        {"header then records", "id m a x y z b c d\n" + nine, "", 1, "", ""},
        {"comment then header", "# c\n\n  # c\nmass x y z\n1 2 3 4\n", "mass=1,x=2,y=3,z=4", 1, "",
         ""},
        {"extra columns ignored", "1 2 3 4 a b c /\n", "mass=1,x=2,y=3,z=4", 1, "", ""},
        {"too few columns", nine + "2 1.0 0 4 5\n", "", -1, "line 2",
         "5 values where the layout needs 9 (column 6, z, is beyond the end of the line): "
         "\"2 1.0 0 4 5\""},
        {"column beyond the line", nine + "1 2 3\n", "mass=1,x=2,y=3,z=6", -1, "line 2",
         "(column 6, z, is beyond the end of the line)"},
        {"bad value", nine + nine + "3 1.0 0 1.5x 0 0 0 0 0\n", "", -1, "line 3",
         "column 4 (x): bad real number \"1.5x\" in \"3 1.0 0 1.5x 0 0 0 0 0\""},
        {"bad id", nine + "1.5 1 0 1 1 1 0 0 0\n", "", -1, "line 2", "column 1 (id): bad integer"},
        // A first line of numbers is a record, never a header: out of range
        // or of the wrong kind, it fails as it would on any later line.
        {"id beyond the range first", "9223372036854775808 1 0 1 1 1 0 0 0\n" + nine, "", -1,
         "line 1", "column 1 (id): integer outside the 64-bit range \"9223372036854775808\""},
        {"id written as a real first", "1.5 1 0 1 1 1 0 0 0\n" + nine, "", -1, "line 1",
         "column 1 (id): bad integer"},
        {"too few numbers first", "# c\n1 2 3\n" + nine, "", -1, "line 2",
         "3 values where the layout needs 9"},
        {"a word among numbers first", "1 2 0 x 5 6 7 8 9\n" + nine, "", 1, "", ""},
        {"two commas", nine + "1,,2 3 4 5 6 7 8\n", "", -1, "line 2", "two commas in a row"},
        {"a lone CR is in the value", nine + "1 1 0 1 1 1\r 0 0 0\n", "", -1, "line 2",
         "bad real number \"1\\x0d\""},
        {"header only", "id mass x y z\n", "", -1, "line 1", "a header line and no record"},
        {"header, comments, nothing", "mass x\n# none\n\n", "mass=1,x=2,y=3,z=4", -1, "line 1",
         "a header line and no record"},
    };
    for (const Case& k : cases) {
        // Writing the file anew for each case keeps the path, which the expected subject relies
        // on.
        write_text_file(path, k.text);
        ReaderOptions options;
        if (!k.columns.empty()) options.columns = parse_columns_option(k.columns);
        if (k.count >= 0) {
            ReadReport report;
            EXPECT_EQ(read(path, options, &report).count, k.count) << k.name;
            continue;
        }
        const Error e = read_error(path, options);
        EXPECT_EQ(e.kind, ErrorKind::Catalogue) << k.name;
        EXPECT_EQ(e.subject, path) << k.name;
        EXPECT_EQ(e.place, k.place) << k.name;
        EXPECT_NE(e.detail.find(k.detail), std::string::npos) << k.name << ": " << e.detail;
    }

    ReadReport report;
    write_text_file(path, "# x\nid mass\n" + nine);
    read(path, {}, &report);
    EXPECT_TRUE(report.header_passed_over);
    EXPECT_EQ(report.header_line, 2);
    EXPECT_EQ(report.header_text, "id mass");
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0], path +
                                   ": line 2 is not a record and was passed over as a header: "
                                   "\"id mass\"");

    // An empty file and one with only comments and blanks hold no particles, which is a kind of
    // its own; a header without records is a catalogue error instead.
    for (const std::string& nothing : {std::string(), std::string("# only\n \t\n")}) {
        write_text_file(path, nothing);
        EXPECT_EQ(read_error(path).kind, ErrorKind::NoParticles);
    }
    EXPECT_EQ(read_error((dir.path / "missing.txt").string()).error_number, ENOENT);
    // A directory can be opened for reading but not read as a file, and the system's error number
    // must reach the caller.
    EXPECT_EQ(read_error(dir.path.string()).error_number, EISDIR);
}

TEST(ReadAnyCatalogue, GrowingArraysStayWithinTwiceTheirFinalSize) {
    std::string text;
    const size_t count = 300000;
    // Each line has 18 bytes, 5.4 million in all. Through a pipe the size is not known in advance,
    // so the arrays have to grow while the text is read.
    for (size_t i = 0; i < count; ++i) text += "1 2 3 4 5 6 7 8 9\n";
    PipeWriter pipe(text);
    ReadReport report;
    const ParticleSet set = read("/dev/fd/" + std::to_string(pipe.read_end), {}, &report);
    ASSERT_EQ(set.count, static_cast<int64_t>(count));
    // Five arrays of 8-byte values are kept, id, mass, x, y and z, which makes 12,000,000 bytes
    // for 300000 particles.
    EXPECT_EQ(report.final_bytes, count * 5 * 8);
    const uint64_t buffers = kTextBufferBytes + kByteStreamInputBytes;
    // Growing may hold an old and a new block at once, so up to 24,000,000 bytes are allowed
    // besides the fixed buffers. The lower bound after it catches a peak that was not recorded
    // properly.
    EXPECT_LE(report.peak_bytes, 2 * report.final_bytes + buffers);
    EXPECT_GE(report.peak_bytes, report.final_bytes);
}

TEST(ReaderOptions, TypesAndColumns) {
    EXPECT_EQ(parse_types_option("4"), std::vector<int>{4});
    // The parser keeps the order given, although the particles are later read by increasing type.
    EXPECT_EQ(parse_types_option("2,0,5"), (std::vector<int>{2, 0, 5}));
    // Empty items, signs, blanks, decimals and repeats are refused, as is 64.
    for (const char* bad : {"", "2,", ",2", "a", "-1", "64", "2,2", "1 2", "4.0"}) {
        try {
            parse_types_option(bad);
            ADD_FAILURE() << bad;
        } catch (const StarprofileError& e) {
            EXPECT_EQ(e.error().kind, ErrorKind::Usage) << bad;
        }
    }
    const ColumnMap m = parse_columns_option("mass=2,x=4,y=5,z=6,id=1");
    EXPECT_EQ(m.mass, 2);
    EXPECT_EQ(m.x, 4);
    EXPECT_EQ(m.z, 6);
    EXPECT_EQ(m.id, 1);
    // The id is optional, and 0 stands for no column, which works because real columns start at 1.
    EXPECT_EQ(parse_columns_option("z=1,y=2,x=3,mass=10").id, 0);
    // These cover a missing coordinate, one column used twice, column 0, an unknown name, a
    // repeated name, a missing equals sign and a trailing comma.
    for (const char* bad : {"", "mass=2,x=4,y=5", "mass=2,x=4,y=5,z=5", "mass=0,x=1,y=2,z=3",
                            "mass=2,x=4,y=5,z=6,w=7", "mass=2,mass=3,x=4,y=5,z=6", "mass2,x=4",
                            "mass=2,x=4,y=5,z=6,"}) {
        try {
            parse_columns_option(bad);
            ADD_FAILURE() << bad;
        } catch (const StarprofileError& e) {
            EXPECT_EQ(e.error().kind, ErrorKind::Usage) << bad;
            EXPECT_FALSE(e.error().detail.empty());
        }
    }
}

TEST(CatalogueStem, Names) {
    // A compression suffix is removed first and then one more suffix. A file number goes only
    // before an HDF5 suffix: snap_020.3.hdf5 gives snap_020, but run.3.dat keeps run.3. Names with
    // nothing usable left become catalogue.
    const std::pair<const char*, const char*> cases[] = {
        {"snap.dat", "snap"},
        {"/data/run1/snap.dat.gz", "snap"},
        {"cat.txt.zst", "cat"},
        {"cat.xz", "cat"},
        {"dir/snap_020.3.hdf5", "snap_020"},
        {"snap_020.hdf5", "snap_020"},
        {"snap_020.12.h5", "snap_020"},
        {"run.3.dat", "run.3"},
        {"plain", "plain"},
        {".hidden", ".hidden"},
        {"-", "stdin"},
        {"/dev/fd/63", "63"},
        {"a.b.c", "a.b"},
        {"dir/", "dir"},
        {"snap_7.2.hdf", "snap_7"},
        {"cat.dat.bz2", "cat"},
        {"..", "catalogue"},
        {"", "catalogue"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(catalogue_stem(path), stem) << path;
}

TEST(ParseInteger64, Grammar) {
    struct Case {
        const char* text;
        ReadStatus status;
        int64_t value;
    };
    // The range is judged by value, not by the number of digits, so a long run of leading zeros is
    // accepted. A bad character counts before overflow, so the text has to be examined to its end
    // even when the number is already too large.
    const Case cases[] = {
        {"0", ReadStatus::Ok, 0},
        {"-0", ReadStatus::Ok, 0},
        {"+42", ReadStatus::Ok, 42},
        {"9223372036854775807", ReadStatus::Ok, INT64_MAX},
        {"-9223372036854775808", ReadStatus::Ok, INT64_MIN},
        {"00000000000000000000000001", ReadStatus::Ok, 1},
        {"9223372036854775808", ReadStatus::IntegerOverflow, 0},
        {"-9223372036854775809", ReadStatus::IntegerOverflow, 0},
        {"99999999999999999999999", ReadStatus::IntegerOverflow, 0},
        {"99999999999999999999x", ReadStatus::BadInteger, 0},
        {"", ReadStatus::BadInteger, 0},
        {"-", ReadStatus::BadInteger, 0},
        {"1e3", ReadStatus::BadInteger, 0},
        {" 1", ReadStatus::BadInteger, 0},
    };
    for (const Case& c : cases) {
        // No case expects -7, so a parser that reports Ok without storing a result is caught.
        // After a failure the value is not examined.
        int64_t value = -7;
        EXPECT_EQ(parse_integer64(c.text, value), c.status) << c.text;
        if (c.status == ReadStatus::Ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
