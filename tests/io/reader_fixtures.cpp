/*
 * Builds inputs for the reader tests from values chosen by the caller: repeatable doubles, text
 * lines, HDF5 snapshot files and compressed copies of a text. The HDF5 part passes handles through
 * checked and statuses through check, so a failed call becomes an exception that names the object
 * being written. The three compressors cut their text with the same helper, compress each piece by
 * itself and join the results, which write_bytes can then put on disk. No state is kept between
 * calls, so equal arguments give equal doubles and lines.
 */
#include "io/reader_fixtures.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

namespace fixtures {

// The generator's output is fixed by the C++ standard and no library distribution is used, so a
// seed gives the same values on every platform. A shorter request gives a prefix of a longer one.
std::vector<double> awkward_doubles(size_t count, uint32_t seed) {
    std::mt19937_64 random(seed);
    std::vector<double> values;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        double v = 0.0;
        // Remainders 3, 4 and 5 all reach the default branch, so about half of the values are
        // ordinary ones.
        switch (random() % 6) {
            case 0:  // any finite bit pattern
                // Draws again when the exponent bits are all ones, which would be an infinity or a
                // NaN; that is one pattern in 2048.
                do {
                    const uint64_t bits = random();
                    std::memcpy(&v, &bits, sizeof v);
                } while (!std::isfinite(v));
                break;
            case 1:  // subnormal
                // The shift leaves 51 bits, and 2^52 steps of denorm_min would be the smallest
                // normal double, so the product stays below the normal range and is exact.
                v = std::numeric_limits<double>::denorm_min() * static_cast<double>(random() >> 13);
                break;
            case 2:
                v = (random() % 2 == 0) ? 0.0 : -0.0;
                break;
            default:  // everyday positions and masses
                // 53 random bits scaled by 2^-53 lie in [0, 1), which becomes [-100, 100); masses
                // drawn here can therefore be negative.
                v = std::ldexp(static_cast<double>(random() >> 11), -53) * 200.0 - 100.0;
                break;
        }
        values.push_back(v);
    }
    return values;
}

std::string nine_column_line(int32_t id, double mass, double x, double y, double z) {
    char line[512];
    // Seventeen significant digits are enough for any finite double to read back with the same
    // bits. A real takes at most 24 characters, so the longest line is about 120 and fits the
    // buffer.
    std::snprintf(line, sizeof line, "%d %.17g 0.5 %.17g %.17g %.17g 1 2 3\n", id, mass, x, y, z);
    return line;
}

namespace {

void check(herr_t status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string("HDF5 fixture: ") + what);
}

// Returns the handle so that calls can be nested in an initialiser, and stops before an invalid
// handle reaches the next HDF5 call.
hid_t checked(hid_t id, const char* what) {
    if (id < 0) throw std::runtime_error(std::string("HDF5 fixture: ") + what);
    return id;
}

// With maximum dimensions, as h5py writes them.
void write_attribute(hid_t group, const char* name, hid_t file_type, hid_t memory_type,
                     const void* data, hsize_t count) {
    const hid_t space = checked(H5Screate_simple(1, &count, &count), name);
    const hid_t attribute =
        checked(H5Acreate2(group, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT), name);
    // HDF5 converts from the memory type to the file type during the write, so callers keep
    // uint64_t or double arrays whatever the file is to hold.
    check(H5Awrite(attribute, memory_type, data), name);
    H5Aclose(attribute);
    H5Sclose(space);
}

void write_dataset(hid_t group, const char* name, hid_t file_type, hid_t memory_type,
                   const void* data, int rank, const hsize_t* dims) {
    const hid_t space = checked(H5Screate_simple(rank, dims, nullptr), name);
    const hid_t dataset = checked(
        H5Dcreate2(group, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), name);
    check(H5Dwrite(dataset, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), name);
    H5Dclose(dataset);
    H5Sclose(space);
}

}  // namespace

void write_snapshot(const std::string& path, const Snapshot& s) {
    const hid_t create = checked(H5Pcreate(H5P_FILE_CREATE), "file creation list");
    // HDF5 puts its own data after the user block, so its signature is then not at byte 0. The
    // size must be a power of two of at least 512.
    if (s.user_block > 0) check(H5Pset_userblock(create, s.user_block), "user block");
    // An existing file is replaced, which lets a test write one path again and again.
    const hid_t file =
        checked(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, create, H5P_DEFAULT), path.c_str());
    H5Pclose(create);

    std::vector<uint64_t> this_file = s.this_file;
    // Each group's type is used as an index here, so it must be below total.size(). A test that
    // wants a header at odds with its groups gives this_file itself.
    if (this_file.empty()) {
        this_file.assign(s.total.size(), 0);
        for (const Group& g : s.groups) this_file[static_cast<size_t>(g.type)] += g.rows();
    }
    const hid_t header =
        checked(H5Gcreate2(file, "Header", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "Header");
    const hsize_t types = s.total.size();
    std::vector<uint64_t> low(types), high(types);
    for (size_t t = 0; t < types; ++t) {
        // A total of 3 * 2^32 + 1 is stored as low word 1 and high word 3. Without the high word
        // the whole total goes into one attribute, so count_type must be wide enough for it.
        low[t] = s.high_word ? s.total[t] & 0xffffffffu : s.total[t];
        high[t] = s.total[t] >> 32;
    }
    write_attribute(header, "NumPart_ThisFile", s.count_type, H5T_NATIVE_UINT64, this_file.data(),
                    this_file.size());
    write_attribute(header, "NumPart_Total", s.count_type, H5T_NATIVE_UINT64, low.data(), types);
    if (s.high_word) {
        write_attribute(header, "NumPart_Total_HighWord", s.count_type, H5T_NATIVE_UINT64,
                        high.data(), types);
    }
    write_attribute(header, "MassTable", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, s.mass_table.data(),
                    s.mass_table.size());
    const int32_t files = s.files;
    write_attribute(header, "NumFilesPerSnapshot", H5T_STD_I32LE, H5T_NATIVE_INT32, &files, 1);
    for (const MetaAttribute& m : s.meta) {
        const bool in_header = m.group == "Header";
        hid_t group = header;
        if (!in_header) {
            // Several entries may name one group: the first creates it and later ones open it. The
            // header is already open and is shared, so it is neither reopened nor closed in this
            // loop.
            group = H5Lexists(file, m.group.c_str(), H5P_DEFAULT) > 0
                        ? H5Gopen2(file, m.group.c_str(), H5P_DEFAULT)
                        : H5Gcreate2(file, m.group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            checked(group, m.group.c_str());
        }
        const hsize_t count = m.values.size();
        // A scalar space holds exactly one element, so a scalar entry needs a value to write.
        const hid_t space =
            checked(m.scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr),
                    m.name.c_str());
        const hid_t attribute =
            checked(H5Acreate2(group, m.name.c_str(), m.type, space, H5P_DEFAULT, H5P_DEFAULT),
                    m.name.c_str());
        check(H5Awrite(attribute, H5T_NATIVE_DOUBLE, m.values.data()), m.name.c_str());
        H5Aclose(attribute);
        H5Sclose(space);
        if (!in_header) H5Gclose(group);
    }
    H5Gclose(header);

    for (const Group& g : s.groups) {
        const std::string name = "PartType" + std::to_string(g.type);
        const hid_t group = checked(
            H5Gcreate2(file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), name.c_str());
        const hsize_t dims[2] = {g.rows(), 3};
        write_dataset(group, "Coordinates", g.coordinate_type, H5T_NATIVE_DOUBLE,
                      g.coordinates.data(), 2, dims);
        if (!g.masses.empty()) {
            // The length comes from the masses, not from rows(), so a test can write a dataset
            // that disagrees with the coordinates.
            const hsize_t n = g.masses.size();
            write_dataset(group, "Masses", g.mass_type, H5T_NATIVE_DOUBLE, g.masses.data(), 1, &n);
        }
        if (!g.ids.empty()) {
            const hsize_t n = g.ids.size();
            write_dataset(group, "ParticleIDs", g.id_type, H5T_NATIVE_UINT64, g.ids.data(), 1, &n);
        }
        H5Gclose(group);
    }
    // Closing flushes what HDF5 still holds, so a write failure may first show here. The other
    // handles are closed earlier because an open one would keep the file open.
    check(H5Fclose(file), "close");
}

namespace {

// The piece size is rounded up: 10 bytes in 3 pieces give 4, 4 and 2. Cuts ignore line ends, so a
// line can span two pieces. The count must be at least 1.
std::vector<std::string> split_text(const std::string& text, int pieces) {
    std::vector<std::string> parts;
    const size_t size =
        (text.size() + static_cast<size_t>(pieces) - 1) / static_cast<size_t>(pieces);
    for (int i = 0; i < pieces; ++i) {
        // substr throws when the start is past the end; the clamp turns such late pieces into
        // empty ones, as with 6 bytes in 5 pieces.
        const size_t start = std::min(text.size(), static_cast<size_t>(i) * size);
        parts.push_back(text.substr(start, size));
    }
    return parts;
}

}  // namespace

std::string gzip_bytes(const std::string& text, int pieces) {
    std::string out;
    for (const std::string& part : split_text(text, pieces)) {
        z_stream z{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own wrapper.
        if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2");
        }
        // The output has room for the worst case, so one deflate call with Z_FINISH can complete
        // the member.
        std::string member(deflateBound(&z, part.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
        z.avail_in = static_cast<uInt>(part.size());
        z.next_out = reinterpret_cast<Bytef*>(member.data());
        z.avail_out = static_cast<uInt>(member.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        member.resize(z.total_out);
        deflateEnd(&z);
        out += member;
    }
    return out;
}

std::string zstd_bytes(const std::string& text, int pieces) {
    std::string out;
    for (const std::string& part : split_text(text, pieces)) {
        std::string frame(ZSTD_compressBound(part.size()), '\0');
        const size_t n = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), 3);
        if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
        frame.resize(n);
        out += frame;
    }
    return out;
}

std::string xz_bytes(const std::string& text, int pieces) {
    std::string out;
    for (const std::string& part : split_text(text, pieces)) {
        std::string stream(lzma_stream_buffer_bound(part.size()), '\0');
        size_t n = 0;
        // n is the write position in the output: it starts at 0 and ends as the stream's length.
        // The CRC64 gives a decoder something to check the data against.
        if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                                    reinterpret_cast<uint8_t*>(stream.data()), &n,
                                    stream.size()) != LZMA_OK) {
            throw std::runtime_error("lzma_easy_buffer_encode");
        }
        stream.resize(n);
        out += stream;
    }
    return out;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps, since a stream that failed to open stays failed through the
    // write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixtures
