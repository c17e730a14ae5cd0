#pragma once

// Catalogues for the reader tests, made here with the libraries themselves:
// HDF5 snapshots through the HDF5 C API, and gzip, zstd and xz copies of a
// text through zlib, libzstd and liblzma.

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

/// Seeded doubles that print and read back exactly: every magnitude from
/// subnormal to near the largest double, both zeros, both signs.
std::vector<double> awkward_doubles(size_t count, uint32_t seed);

/// A nine-column catalogue line: id, mass, aux, x, y, z, aux, aux, aux, the
/// reals with 17 significant digits.
std::string nine_column_line(int32_t id, double mass, double x, double y, double z);

/// One /PartType<type> group. Empty masses: no Masses dataset; empty ids: no
/// ParticleIDs. File types: any HDF5 type (H5T_IEEE_F32LE, H5T_STD_U64LE, ...).
struct Group {
    int type = 4;
    std::vector<double> coordinates;  // rows x 3
    std::vector<double> masses;
    std::vector<uint64_t> ids;  // the bits; written as unsigned
    hid_t coordinate_type = H5T_IEEE_F64LE;
    hid_t mass_type = H5T_IEEE_F64LE;
    hid_t id_type = H5T_STD_U64LE;
    size_t rows() const { return coordinates.size() / 3; }
};

/// An attribute beside the particle counts: `group` ("Header", "Units", ...;
/// made when missing) holds `name` with `values` (a scalar when `scalar`).
struct MetaAttribute {
    std::string group;
    std::string name;
    std::vector<double> values;
    hid_t type = H5T_IEEE_F64LE;
    bool scalar = false;
};

/// One file of a snapshot. this_file is derived from the groups unless given.
struct Snapshot {
    std::vector<Group> groups;
    std::vector<uint64_t> total = std::vector<uint64_t>(6, 0);
    std::vector<double> mass_table = std::vector<double>(6, 0.0);
    std::vector<uint64_t> this_file;  // empty: the groups' rows
    int files = 1;
    hid_t count_type = H5T_STD_U32LE;  // NumPart_* attributes
    bool high_word = true;
    hsize_t user_block = 0;
    std::vector<MetaAttribute> meta;
};

/// Writes the snapshot file; throws std::runtime_error when HDF5 fails.
void write_snapshot(const std::string& path, const Snapshot& snapshot);

/// Compressed copies of `text`, `pieces` members / frames / streams one
/// after another (the text split evenly among them).
std::string gzip_bytes(const std::string& text, int pieces = 1);
std::string zstd_bytes(const std::string& text, int pieces = 1);
std::string xz_bytes(const std::string& text, int pieces = 1);

void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace fixtures
