#include "io/hdf5_snapshot.h"

#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "base/arrays.h"
#include "base/error.h"
#include "io/snapshot_parts.h"

namespace {

constexpr unsigned char kSignature[] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
constexpr uint64_t kFirstUserBlock = 512;

// An HDF5 object closed when it goes out of scope.
struct Handle {
    hid_t id = H5I_INVALID_HID;
    herr_t (*close)(hid_t) = nullptr;
    Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (id >= 0 && close != nullptr) close(id);
    }
};

// The most specific reason on HDF5's error stack, which is then cleared.
herr_t take_first(unsigned n, const H5E_error2_t* entry, void* data) {
    auto* reason = static_cast<std::string*>(data);
    if (n != 0) return 0;
    if (entry->desc != nullptr && entry->desc[0] != '\0') {
        *reason = entry->desc;
    } else {
        char text[256] = {};
        if (H5Eget_msg(entry->min_num, nullptr, text, sizeof text) > 0) *reason = text;
    }
    return 0;
}

std::string hdf5_reason() {
    std::string reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, take_first, &reason);
    H5Eclear2(H5E_DEFAULT);
    return reason;
}

[[noreturn]] void fail(const std::string& file, std::string place, std::string detail,
                       bool with_reason = false) {
    if (with_reason) {
        const std::string reason = hdf5_reason();
        if (!reason.empty()) detail += " (" + reason + ")";
    }
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = file;
    e.place = std::move(place);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

std::string group_name(int type) { return "/PartType" + std::to_string(type); }

struct Header {
    std::vector<uint64_t> this_file, total;
    std::vector<double> mass_table;
    int64_t files = 1;
};

// An attribute of `count` whole numbers (count 0: any length), stored as any
// integer type or as floats holding whole numbers. False when it is absent.
bool read_counts(hid_t header, const std::string& file, const char* name, size_t count,
                 std::vector<uint64_t>& out) {
    const std::string place = std::string("/Header/") + name;
    const htri_t exists = H5Aexists(header, name);
    if (exists < 0) fail(file, place, "cannot be looked up", true);
    if (exists == 0) return false;
    const Handle attribute(H5Aopen(header, name, H5P_DEFAULT), H5Aclose);
    if (attribute.id < 0) fail(file, place, "cannot be opened", true);
    const Handle space(H5Aget_space(attribute.id), H5Sclose);
    const Handle type(H5Aget_type(attribute.id), H5Tclose);
    if (space.id < 0 || type.id < 0) fail(file, place, "cannot be read", true);
    const hssize_t points = H5Sget_simple_extent_npoints(space.id);
    if (points < 1 || (count != 0 && static_cast<size_t>(points) != count)) {
        fail(file, place,
             "has " + std::to_string(points) + " values" +
                 (count != 0 ? ", expected " + std::to_string(count) : std::string()));
    }
    const size_t n = static_cast<size_t>(points);
    out.assign(n, 0);
    const H5T_class_t type_class = H5Tget_class(type.id);
    if (type_class == H5T_INTEGER) {
        if (H5Tget_sign(type.id) == H5T_SGN_NONE) {
            if (H5Aread(attribute.id, H5T_NATIVE_UINT64, out.data()) < 0) {
                fail(file, place, "cannot be read", true);
            }
        } else {
            std::vector<int64_t> values(n);
            if (H5Aread(attribute.id, H5T_NATIVE_INT64, values.data()) < 0) {
                fail(file, place, "cannot be read", true);
            }
            for (size_t i = 0; i < n; ++i) {
                if (values[i] < 0) {
                    fail(file, place,
                         "value " + std::to_string(i) + " is negative (" +
                             std::to_string(values[i]) + ")");
                }
                out[i] = static_cast<uint64_t>(values[i]);
            }
        }
    } else if (type_class == H5T_FLOAT) {
        std::vector<double> values(n);
        if (H5Aread(attribute.id, H5T_NATIVE_DOUBLE, values.data()) < 0) {
            fail(file, place, "cannot be read", true);
        }
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        for (size_t i = 0; i < n; ++i) {
            const double v = values[i];
            if (!(v >= 0.0 && v < kLimit && std::floor(v) == v)) {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", v);
                fail(file, place,
                     "value " + std::to_string(i) + " (" + text + ") is not a count of particles");
            }
            out[i] = static_cast<uint64_t>(v);
        }
    } else {
        fail(file, place, "is not a number");
    }
    return true;
}

void read_masses(hid_t header, const std::string& file, size_t count, std::vector<double>& out) {
    const char* name = "MassTable";
    const std::string place = "/Header/MassTable";
    const htri_t exists = H5Aexists(header, name);
    if (exists <= 0) fail(file, place, "is missing", exists < 0);
    const Handle attribute(H5Aopen(header, name, H5P_DEFAULT), H5Aclose);
    if (attribute.id < 0) fail(file, place, "cannot be opened", true);
    const Handle space(H5Aget_space(attribute.id), H5Sclose);
    const Handle type(H5Aget_type(attribute.id), H5Tclose);
    if (space.id < 0 || type.id < 0) fail(file, place, "cannot be read", true);
    const hssize_t points = H5Sget_simple_extent_npoints(space.id);
    if (points < 0 || static_cast<size_t>(points) != count) {
        fail(file, place,
             "has " + std::to_string(points) + " values, expected " + std::to_string(count));
    }
    const H5T_class_t type_class = H5Tget_class(type.id);
    if (type_class != H5T_FLOAT && type_class != H5T_INTEGER) fail(file, place, "is not a number");
    out.assign(count, 0.0);
    if (H5Aread(attribute.id, H5T_NATIVE_DOUBLE, out.data()) < 0) {
        fail(file, place, "cannot be read", true);
    }
}

Header read_header(hid_t file_id, const std::string& file) {
    const htri_t exists = H5Lexists(file_id, "/Header", H5P_DEFAULT);
    if (exists <= 0) fail(file, "/Header", "the snapshot has no Header group", exists < 0);
    const Handle header(H5Gopen2(file_id, "/Header", H5P_DEFAULT), H5Gclose);
    if (header.id < 0) fail(file, "/Header", "cannot be opened as a group", true);
    Header h;
    if (!read_counts(header.id, file, "NumPart_ThisFile", 0, h.this_file)) {
        fail(file, "/Header/NumPart_ThisFile", "is missing");
    }
    const size_t types = h.this_file.size();
    if (!read_counts(header.id, file, "NumPart_Total", types, h.total)) {
        fail(file, "/Header/NumPart_Total", "is missing");
    }
    std::vector<uint64_t> high;
    if (read_counts(header.id, file, "NumPart_Total_HighWord", types, high)) {
        for (size_t t = 0; t < types; ++t) {
            if (high[t] == 0) continue;
            if (high[t] >= (uint64_t{1} << 31) || h.total[t] >= (uint64_t{1} << 32)) {
                fail(file, "/Header/NumPart_Total_HighWord",
                     "type " + std::to_string(t) + ": the total does not fit 63 bits");
            }
            h.total[t] += high[t] << 32;
        }
    }
    read_masses(header.id, file, types, h.mass_table);
    std::vector<uint64_t> files;
    if (read_counts(header.id, file, "NumFilesPerSnapshot", 1, files)) {
        if (files[0] == 0 || files[0] > (uint64_t{1} << 31)) {
            fail(file, "/Header/NumFilesPerSnapshot",
                 "is " + std::to_string(files[0]) + ", not a number of files");
        }
        h.files = static_cast<int64_t>(files[0]);
    }
    return h;
}

hid_t open_file(const std::string& file) {
    const hid_t id = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (id < 0) {
        fail(file, "", "cannot be opened as an HDF5 file (damaged, truncated or unreadable)", true);
    }
    return id;
}

// What one group of one file holds, as checked before anything is read.
struct GroupPlan {
    int type = 0;
    uint64_t rows = 0;
    bool has_masses = false;  // false: every particle has table_mass
    double table_mass = 0.0;
    bool has_ids = false;
    bool ids_unsigned = false;
};

struct FilePlan {
    std::string name;
    std::vector<GroupPlan> groups;
};

struct DatasetShape {
    int rank = 0;
    hsize_t dims[2] = {0, 0};
    H5T_class_t type_class = H5T_NO_CLASS;
    size_t type_size = 0;
    bool is_unsigned = false;
};

bool dataset_exists(hid_t group, const std::string& file, const std::string& path) {
    const htri_t exists = H5Lexists(group, path.c_str(), H5P_DEFAULT);
    if (exists < 0) fail(file, path, "cannot be looked up", true);
    return exists > 0;
}

DatasetShape dataset_shape(hid_t file_id, const std::string& file, const std::string& path) {
    const Handle dataset(H5Dopen2(file_id, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (dataset.id < 0) fail(file, path, "cannot be opened as a dataset", true);
    const Handle space(H5Dget_space(dataset.id), H5Sclose);
    const Handle type(H5Dget_type(dataset.id), H5Tclose);
    if (space.id < 0 || type.id < 0) fail(file, path, "cannot be read", true);
    DatasetShape s;
    s.rank = H5Sget_simple_extent_ndims(space.id);
    if (s.rank < 1 || s.rank > 2) {
        fail(file, path, "has " + std::to_string(s.rank) + " dimensions, expected 1 or 2");
    }
    H5Sget_simple_extent_dims(space.id, s.dims, nullptr);
    s.type_class = H5Tget_class(type.id);
    s.type_size = H5Tget_size(type.id);
    if (s.type_class == H5T_INTEGER) s.is_unsigned = H5Tget_sign(type.id) == H5T_SGN_NONE;
    return s;
}

std::string shape_text(const DatasetShape& s) {
    return s.rank == 1 ? std::to_string(s.dims[0])
                       : std::to_string(s.dims[0]) + " x " + std::to_string(s.dims[1]);
}

void check_floats(const DatasetShape& s, const std::string& file, const std::string& path) {
    if (s.type_class != H5T_FLOAT || (s.type_size != 4 && s.type_size != 8)) {
        fail(file, path, "holds no 32- or 64-bit floats");
    }
}

GroupPlan plan_group(hid_t file_id, const std::string& file, const Header& h, int type) {
    GroupPlan g;
    g.type = type;
    g.rows = h.this_file[static_cast<size_t>(type)];
    const std::string group = group_name(type);
    const std::string counted = "NumPart_ThisFile gives " + std::to_string(g.rows) + " particles";
    if (!dataset_exists(file_id, file, group)) fail(file, group, "is missing; " + counted);

    const std::string coordinates = group + "/Coordinates";
    if (!dataset_exists(file_id, file, coordinates)) fail(file, coordinates, "is missing");
    const DatasetShape c = dataset_shape(file_id, file, coordinates);
    check_floats(c, file, coordinates);
    if (c.rank != 2 || c.dims[1] != 3 || c.dims[0] != g.rows) {
        fail(file, coordinates,
             "is " + shape_text(c) + "; expected " + std::to_string(g.rows) + " x 3 (" + counted +
                 ")");
    }

    const std::string masses = group + "/Masses";
    g.has_masses = dataset_exists(file_id, file, masses);
    if (g.has_masses) {
        const DatasetShape m = dataset_shape(file_id, file, masses);
        check_floats(m, file, masses);
        if (m.rank != 1 || m.dims[0] != g.rows) {
            fail(file, masses,
                 "is " + shape_text(m) + "; expected " + std::to_string(g.rows) + " (" + counted +
                     ")");
        }
    } else {
        g.table_mass = h.mass_table[static_cast<size_t>(type)];
        if (!(g.table_mass != 0.0) || !std::isfinite(g.table_mass)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", g.table_mass);
            fail(file, masses,
                 std::string("is missing and MassTable gives type ") + std::to_string(type) +
                     " the mass " + text);
        }
    }

    const std::string ids = group + "/ParticleIDs";
    g.has_ids = dataset_exists(file_id, file, ids);
    if (g.has_ids) {
        const DatasetShape d = dataset_shape(file_id, file, ids);
        if (d.type_class != H5T_INTEGER || d.type_size > 8) {
            fail(file, ids, "holds no integers of up to 64 bits");
        }
        if (d.rank != 1 || d.dims[0] != g.rows) {
            fail(file, ids,
                 "is " + shape_text(d) + "; expected " + std::to_string(g.rows) + " (" + counted +
                     ")");
        }
        g.ids_unsigned = d.is_unsigned;
    }
    return g;
}

// Reads rows [start, start + rows) of a dataset of rank 1 or of n x 3 into
// `out` as `memory_type`.
void read_rows(hid_t dataset, hid_t memory_type, int rank, uint64_t start, uint64_t rows, void* out,
               const std::string& file, const std::string& path) {
    const Handle file_space(H5Dget_space(dataset), H5Sclose);
    const hsize_t offset[2] = {start, 0};
    const hsize_t count[2] = {rows, 3};
    const Handle memory_space(H5Screate_simple(rank, count, nullptr), H5Sclose);
    if (file_space.id < 0 || memory_space.id < 0 ||
        H5Sselect_hyperslab(file_space.id, H5S_SELECT_SET, offset, nullptr, count, nullptr) < 0 ||
        H5Dread(dataset, memory_type, memory_space.id, file_space.id, H5P_DEFAULT, out) < 0) {
        fail(file, path,
             "rows " + std::to_string(start) + " to " + std::to_string(start + rows - 1) +
                 " cannot be read",
             true);
    }
}

hid_t open_dataset(hid_t file_id, const std::string& file, const std::string& path) {
    const hid_t id = H5Dopen2(file_id, path.c_str(), H5P_DEFAULT);
    if (id < 0) fail(file, path, "cannot be opened as a dataset", true);
    return id;
}

void read_group(hid_t file_id, const std::string& file, const GroupPlan& g, uint64_t first,
                ParticleSet& set, bool with_ids, std::vector<double>& block) {
    const std::string group = group_name(g.type);
    {
        const std::string path = group + "/Coordinates";
        const Handle dataset(open_dataset(file_id, file, path), H5Dclose);
        for (uint64_t start = 0; start < g.rows; start += kHdf5BlockRows) {
            const uint64_t rows = std::min(kHdf5BlockRows, g.rows - start);
            read_rows(dataset.id, H5T_NATIVE_DOUBLE, 2, start, rows, block.data(), file, path);
            double* const x = set.x.data() + first + start;
            double* const y = set.y.data() + first + start;
            double* const z = set.z.data() + first + start;
            for (uint64_t i = 0; i < rows; ++i) {
                x[i] = block[3 * i];
                y[i] = block[3 * i + 1];
                z[i] = block[3 * i + 2];
            }
        }
    }
    if (g.has_masses) {
        const std::string path = group + "/Masses";
        const Handle dataset(open_dataset(file_id, file, path), H5Dclose);
        for (uint64_t start = 0; start < g.rows; start += kHdf5BlockRows) {
            const uint64_t rows = std::min(kHdf5BlockRows, g.rows - start);
            read_rows(dataset.id, H5T_NATIVE_DOUBLE, 1, start, rows,
                      set.mass.data() + first + start, file, path);
        }
    } else {
        std::fill_n(set.mass.data() + first, g.rows, g.table_mass);
    }
    if (with_ids) {
        const std::string path = group + "/ParticleIDs";
        const Handle dataset(open_dataset(file_id, file, path), H5Dclose);
        // An unsigned id is read as unsigned and keeps its 64 bits.
        const hid_t memory_type = g.ids_unsigned ? H5T_NATIVE_UINT64 : H5T_NATIVE_INT64;
        for (uint64_t start = 0; start < g.rows; start += kHdf5BlockRows) {
            const uint64_t rows = std::min(kHdf5BlockRows, g.rows - start);
            read_rows(dataset.id, memory_type, 1, start, rows, set.id64.data() + first + start,
                      file, path);
        }
    }
}

}  // namespace

bool has_hdf5_signature(int fd, uint64_t size) {
    unsigned char bytes[sizeof kSignature];
    for (uint64_t offset = 0; offset + sizeof kSignature <= size;
         offset = offset == 0 ? kFirstUserBlock : 2 * offset) {
        const ssize_t got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset));
        if (got != static_cast<ssize_t>(sizeof bytes)) return false;
        if (std::memcmp(bytes, kSignature, sizeof bytes) == 0) return true;
    }
    return false;
}

namespace {

// The whole snapshot that `path` names or is a part of, or (whole false) the
// part that `path` holds.
void read_snapshot_files(const std::string& path, const std::vector<int>& types, bool whole,
                         ParticleSet& set, ReadReport& report) {
    set = ParticleSet{};
    // The library would print its error stack itself; its reasons go into
    // the messages instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);

    Header named;
    {
        const Handle file(open_file(path), H5Fclose);
        named = read_header(file.id, path);
    }
    std::vector<std::string> names{path};
    if (whole && named.files > 1 && !split_snapshot_files(path, named.files, names)) {
        fail(path, "/Header/NumFilesPerSnapshot",
             "the snapshot is split over " + std::to_string(named.files) +
                 " files, but the name has no file number (name.<n>.hdf5)");
    }
    if (names.size() > 1 && std::find(names.begin(), names.end(), path) == names.end()) {
        fail(path, "/Header/NumFilesPerSnapshot",
             "the file number is beyond the " + std::to_string(named.files) +
                 " files of the snapshot");
    }
    const std::vector<int> chosen =
        chosen_particle_types(types, named.total, path, "/Header/NumPart_Total");

    std::vector<FilePlan> plans;
    std::vector<uint64_t> counted(named.total.size(), 0);
    bool with_ids = true;
    bool any_ids = false;
    uint64_t count = 0;
    for (const std::string& name : names) {
        const Handle file(open_file(name), H5Fclose);
        const Header h = name == path ? named : read_header(file.id, name);
        if (h.this_file.size() != named.this_file.size()) {
            fail(name, "/Header/NumPart_ThisFile",
                 "has " + std::to_string(h.this_file.size()) + " types where " + path + " has " +
                     std::to_string(named.this_file.size()));
        }
        if (h.files != named.files) {
            fail(name, "/Header/NumFilesPerSnapshot",
                 "is " + std::to_string(h.files) + " where " + path + " gives " +
                     std::to_string(named.files));
        }
        FilePlan plan;
        plan.name = name;
        for (const int t : chosen) {
            const auto k = static_cast<size_t>(t);
            if (h.total[k] != named.total[k]) {
                fail(name, "/Header/NumPart_Total",
                     "type " + std::to_string(t) + ": " + std::to_string(h.total[k]) +
                         " particles where " + path + " gives " + std::to_string(named.total[k]));
            }
            counted[k] += h.this_file[k];
            if (h.this_file[k] == 0) continue;
            plan.groups.push_back(plan_group(file.id, name, h, t));
            with_ids = with_ids && plan.groups.back().has_ids;
            any_ids = any_ids || plan.groups.back().has_ids;
            count += h.this_file[k];
        }
        plans.push_back(std::move(plan));
    }
    for (const int t : chosen) {
        const auto k = static_cast<size_t>(t);
        if (whole && counted[k] != named.total[k]) {
            fail(path, "/Header/NumPart_Total",
                 "type " + std::to_string(t) + ": the files hold " + std::to_string(counted[k]) +
                     " particles (NumPart_ThisFile), the total gives " +
                     std::to_string(named.total[k]));
        }
    }
    if (count == 0 && !whole) {
        report.files = names;
        report.format = "HDF5 snapshot part";
        return;
    }
    if (count == 0) {
        Error e;
        e.kind = ErrorKind::NoParticles;
        e.subject = path;
        e.detail = "the types chosen hold no particles";
        throw_error(std::move(e));
    }
    if (any_ids && !with_ids) {
        report.notes.push_back(path + ": not every group read has ParticleIDs; ids not kept");
    }

    const auto n = static_cast<size_t>(count);
    const size_t block_rows = static_cast<size_t>(std::min<uint64_t>(kHdf5BlockRows, count));
    set.count = static_cast<int64_t>(count);
    set.mass = reserve_reals(n, "HDF5 snapshot (mass)");
    set.x = reserve_reals(n, "HDF5 snapshot (x)");
    set.y = reserve_reals(n, "HDF5 snapshot (y)");
    set.z = reserve_reals(n, "HDF5 snapshot (z)");
    if (with_ids) set.id64 = reserve_integers64(n, "HDF5 snapshot (ids)");
    std::vector<double> block = reserve_reals(3 * block_rows, "HDF5 snapshot (coordinate block)");

    uint64_t first = 0;
    for (const FilePlan& plan : plans) {
        const Handle file(open_file(plan.name), H5Fclose);
        for (const GroupPlan& g : plan.groups) {
            read_group(file.id, plan.name, g, first, set, with_ids, block);
            first += g.rows;
        }
    }
    report.files = names;
    report.format = !whole ? "HDF5 snapshot part"
                    : names.size() > 1
                        ? "HDF5 snapshot (" + std::to_string(names.size()) + " files)"
                        : "HDF5 snapshot";
    report.final_bytes = static_cast<uint64_t>(n) * (with_ids ? 5 : 4) * 8;
    report.peak_bytes = report.final_bytes + block.size() * sizeof(double);
}

}  // namespace

void read_hdf5_snapshot(const std::string& path, const std::vector<int>& types, ParticleSet& set,
                        ReadReport& report) {
    read_snapshot_files(path, types, true, set, report);
}

void read_hdf5_snapshot_part(const std::string& path, const std::vector<int>& types,
                             ParticleSet& set, ReadReport& report) {
    read_snapshot_files(path, types, false, set, report);
}
