#include "io/hdf5_snapshot.h"

#include <hdf5.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/arrays.h"
#include "base/error.h"
#include "base/process.h"
#include "io/hdf5_signature.h"
#include "io/snapshot_parts.h"

namespace {

constexpr const auto& kSignature = kHdf5Signature;
constexpr uint64_t kFirstUserBlock = 512;
// The most values an attribute of the header may hold: one count per
// particle type.
constexpr hssize_t kMaxAttributeValues = 64;
constexpr uint64_t kMaxFiles = uint64_t{1} << 31;

// An HDF5 object closed when it goes out of scope.
struct Handle {
    hid_t id = H5I_INVALID_HID;
    herr_t (*close)(hid_t) = nullptr;
    Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    Handle(Handle&& other) noexcept : id(other.id), close(other.close) {
        other.id = H5I_INVALID_HID;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (id >= 0 && close != nullptr) close(id);
    }
};

// The most specific reason on HDF5's error stack, which is then cleared.
herr_t take_first(unsigned n, const H5E_error2_t* entry, void* data) {
    auto* reason = static_cast<std::string*>(data);
    // The walk runs upward from the deepest call, so entry 0 is the one nearest the cause.
    // Returning 0 lets the walk go on, and the later, more general entries are ignored here.
    if (n != 0) return 0;
    if (entry->desc != nullptr && entry->desc[0] != '\0') {
        *reason = entry->desc;
    } else {
        // An entry without a description of its own still has a minor error number, and the
        // library's text for that is used instead. If that is empty too, the reason stays empty
        // and fail adds nothing.
        char text[256] = {};
        if (H5Eget_msg(entry->min_num, nullptr, text, sizeof text) > 0) *reason = text;
    }
    return 0;
}

// Clears the stack after reading it, so that a later failure can't report the reason of an earlier
// one.
std::string hdf5_reason() {
    std::string reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, take_first, &reason);
    H5Eclear2(H5E_DEFAULT);
    return reason;
}

// Throws the Catalogue error for a file. Set with_reason only where an HDF5 call itself has just
// failed: for a value that was read well but breaks a rule, the error stack holds nothing that
// belongs to the message. The reason is fetched before the throw, because unwinding closes handles
// and those are HDF5 calls that may reset the stack.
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

std::string real_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string group_name(int type) { return "/PartType" + std::to_string(type); }

// Where the library is about to look: told to the caller before each step,
// so that a crash inside the library can be placed.
using Stage = std::function<void(const std::string& file, const std::string& place)>;

// ---- Attributes -------------------------------------------------------------

// An attribute opened and checked, as the library describes it, before its
// values are read: one value or one list of at most kMaxAttributeValues,
// of integers of 1 to 8 bytes or of 32- or 64-bit floats.
struct Attribute {
    Handle handle{H5I_INVALID_HID, H5Aclose};
    size_t count = 0;
    H5T_class_t type_class = H5T_NO_CLASS;
    bool is_unsigned = false;
};

// False when `group` has no attribute `name`.
bool open_attribute(hid_t group, const std::string& file, const std::string& place,
                    const char* name, Attribute& a, const Stage& stage) {
    stage(file, place);
    const htri_t exists = H5Aexists(group, name);
    if (exists < 0) fail(file, place, "cannot be looked up", true);
    if (exists == 0) return false;
    a.handle.id = H5Aopen(group, name, H5P_DEFAULT);
    if (a.handle.id < 0) fail(file, place, "cannot be opened", true);
    const Handle space(H5Aget_space(a.handle.id), H5Sclose);
    const Handle type(H5Aget_type(a.handle.id), H5Tclose);
    if (space.id < 0 || type.id < 0) fail(file, place, "cannot be read", true);
    const H5S_class_t space_class = H5Sget_simple_extent_type(space.id);
    if (space_class == H5S_NULL) fail(file, place, "holds no value");
    if (space_class != H5S_SCALAR && space_class != H5S_SIMPLE) {
        fail(file, place, "has a dataspace the library cannot describe", true);
    }
    const int rank = H5Sget_simple_extent_ndims(space.id);
    if (rank < 0) fail(file, place, "has a dataspace the library cannot describe", true);
    if (rank > 1) {
        fail(file, place,
             "has " + std::to_string(rank) + " dimensions; expected one value or one list");
    }
    const hssize_t points = H5Sget_simple_extent_npoints(space.id);
    if (points < 1 || points > kMaxAttributeValues) {
        fail(file, place,
             "has " + std::to_string(points) + " values; expected 1 to " +
                 std::to_string(kMaxAttributeValues));
    }
    a.count = static_cast<size_t>(points);
    a.type_class = H5Tget_class(type.id);
    const size_t size = H5Tget_size(type.id);
    if (a.type_class == H5T_INTEGER) {
        if (size < 1 || size > 8) {
            fail(file, place,
                 "holds integers of " + std::to_string(size) + " bytes; expected at most 8");
        }
        a.is_unsigned = H5Tget_sign(type.id) == H5T_SGN_NONE;
    } else if (a.type_class == H5T_FLOAT) {
        if (size != 4 && size != 8) {
            fail(file, place,
                 "holds floats of " + std::to_string(size) + " bytes; expected 4 or 8");
        }
    } else {
        fail(file, place, "is not a number");
    }
    return true;
}

std::vector<double> attribute_reals(const Attribute& a, const std::string& file,
                                    const std::string& place) {
    std::vector<double> values(a.count);
    if (H5Aread(a.handle.id, H5T_NATIVE_DOUBLE, values.data()) < 0) {
        fail(file, place, "cannot be read", true);
    }
    return values;
}

// An attribute of `count` whole numbers (count 0: any length), stored as any
// integer type or as floats holding whole numbers. False when it is absent.
bool read_counts(hid_t header, const std::string& file, const char* name, size_t count,
                 std::vector<uint64_t>& out, const Stage& stage) {
    const std::string place = std::string("/Header/") + name;
    Attribute a;
    if (!open_attribute(header, file, place, name, a, stage)) return false;
    if (count != 0 && a.count != count) {
        fail(file, place,
             "has " + std::to_string(a.count) + " values, expected " + std::to_string(count));
    }
    const size_t n = a.count;
    out.assign(n, 0);
    if (a.type_class == H5T_INTEGER) {
        if (a.is_unsigned) {
            if (H5Aread(a.handle.id, H5T_NATIVE_UINT64, out.data()) < 0) {
                fail(file, place, "cannot be read", true);
            }
        } else {
            std::vector<int64_t> values(n);
            if (H5Aread(a.handle.id, H5T_NATIVE_INT64, values.data()) < 0) {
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
        return true;
    }
    const std::vector<double> values = attribute_reals(a, file, place);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (!(v >= 0.0 && v < kLimit && std::floor(v) == v)) {
            fail(file, place,
                 "value " + std::to_string(i) + " (" + real_text(v) +
                     ") is not a count of particles");
        }
        out[i] = static_cast<uint64_t>(v);
    }
    return true;
}

void read_masses(hid_t header, const std::string& file, size_t count, std::vector<double>& out,
                 const Stage& stage) {
    const std::string place = "/Header/MassTable";
    Attribute a;
    if (!open_attribute(header, file, place, "MassTable", a, stage)) {
        fail(file, place, "is missing");
    }
    if (a.count != count) {
        fail(file, place,
             "has " + std::to_string(a.count) + " values, expected " + std::to_string(count));
    }
    out = attribute_reals(a, file, place);
}

// ---- Units, time, redshift and box -------------------------------------------

// The groups that may hold them, in the order they are looked in.
constexpr const char* kMetaGroups[] = {"/Header", "/Parameters", "/Units", "/Cosmology"};

struct MetaGroups {
    std::vector<Handle> groups;  // in kMetaGroups order; an invalid id: absent
    Stage stage;
};

MetaGroups open_meta_groups(hid_t file_id, const std::string& file, const Stage& stage) {
    MetaGroups m;
    m.stage = stage;
    for (const char* name : kMetaGroups) {
        stage(file, name);
        const htri_t exists = H5Lexists(file_id, name, H5P_DEFAULT);
        if (exists < 0) fail(file, name, "cannot be looked up", true);
        m.groups.emplace_back(exists > 0 ? H5Gopen2(file_id, name, H5P_DEFAULT) : H5I_INVALID_HID,
                              H5Gclose);
        if (exists > 0 && m.groups.back().id < 0) {
            fail(file, name, "cannot be opened as a group", true);
        }
    }
    return m;
}

// The values of the first of `names` that one of the groups holds: one
// value, or with `three` also three. False when none is there. Every value
// must be finite.
bool find_meta(const MetaGroups& m, const std::string& file,
               std::initializer_list<const char*> names, bool three, std::vector<double>& values,
               std::string& place) {
    for (size_t g = 0; g < m.groups.size(); ++g) {
        if (m.groups[g].id < 0) continue;
        for (const char* name : names) {
            place = std::string(kMetaGroups[g]) + "/" + name;
            Attribute a;
            if (!open_attribute(m.groups[g].id, file, place, name, a, m.stage)) continue;
            if (a.count != 1 && !(three && a.count == 3)) {
                fail(file, place,
                     "has " + std::to_string(a.count) + " values; expected " +
                         (three ? "1 or 3" : "1"));
            }
            values = attribute_reals(a, file, place);
            for (const double v : values) {
                if (!std::isfinite(v)) fail(file, place, "is " + real_text(v) + ", not a number");
            }
            return true;
        }
    }
    return false;
}

std::optional<double> meta_value(const MetaGroups& m, const std::string& file,
                                 std::initializer_list<const char*> names, bool positive) {
    std::vector<double> values;
    std::string place;
    if (!find_meta(m, file, names, false, values, place)) return std::nullopt;
    if (positive && !(values[0] > 0.0)) {
        fail(file, place, "is " + real_text(values[0]) + "; a unit must be above 0");
    }
    return values[0];
}

SnapshotMeta read_meta(hid_t file_id, const std::string& file, const Stage& stage) {
    const MetaGroups m = open_meta_groups(file_id, file, stage);
    SnapshotMeta meta;
    meta.unit_length_cm =
        meta_value(m, file, {"UnitLength_in_cm", "Unit length in cgs (U_L)"}, true);
    meta.unit_mass_g = meta_value(m, file, {"UnitMass_in_g", "Unit mass in cgs (U_M)"}, true);
    meta.unit_velocity_cm_per_s = meta_value(m, file, {"UnitVelocity_in_cm_per_s"}, true);
    meta.unit_time_s = meta_value(m, file, {"Unit time in cgs (U_t)"}, true);
    if (!meta.unit_velocity_cm_per_s && meta.unit_length_cm && meta.unit_time_s) {
        // SWIFT gives its unit of time instead.
        meta.unit_velocity_cm_per_s = *meta.unit_length_cm / *meta.unit_time_s;
    }
    if (!meta.unit_time_s && meta.unit_length_cm && meta.unit_velocity_cm_per_s) {
        meta.unit_time_s = *meta.unit_length_cm / *meta.unit_velocity_cm_per_s;
    }
    if (const auto comoving =
            meta_value(m, file, {"ComovingIntegrationOn", "Cosmological run"}, false)) {
        meta.comoving = *comoving != 0.0;
    }
    meta.time = meta_value(m, file, {"Time"}, false);
    meta.redshift = meta_value(m, file, {"Redshift"}, false);
    meta.hubble_param = meta_value(m, file, {"HubbleParam", "h"}, false);
    std::vector<double> box;
    std::string place;
    if (find_meta(m, file, {"BoxSize"}, true, box, place)) {
        if (box.size() == 1) box.assign(3, box[0]);
        for (const double edge : box) {
            if (edge < 0.0) {
                fail(file, place, "is " + real_text(edge) + "; a box edge cannot be negative");
            }
        }
        meta.box_size = std::array<double, 3>{box[0], box[1], box[2]};
    }
    return meta;
}

// ---- The header and the plan ---------------------------------------------------

struct Header {
    std::vector<uint64_t> this_file, total;
    std::vector<double> mass_table;
    int64_t files = 1;
};

Header read_header(hid_t file_id, const std::string& file, const Stage& stage) {
    stage(file, "/Header");
    const htri_t exists = H5Lexists(file_id, "/Header", H5P_DEFAULT);
    if (exists < 0) fail(file, "/Header", "cannot be looked up", true);
    if (exists == 0) fail(file, "/Header", "the snapshot has no Header group");
    const Handle header(H5Gopen2(file_id, "/Header", H5P_DEFAULT), H5Gclose);
    if (header.id < 0) fail(file, "/Header", "cannot be opened as a group", true);
    Header h;
    if (!read_counts(header.id, file, "NumPart_ThisFile", 0, h.this_file, stage)) {
        fail(file, "/Header/NumPart_ThisFile", "is missing");
    }
    const size_t types = h.this_file.size();
    if (!read_counts(header.id, file, "NumPart_Total", types, h.total, stage)) {
        fail(file, "/Header/NumPart_Total", "is missing");
    }
    std::vector<uint64_t> high;
    if (read_counts(header.id, file, "NumPart_Total_HighWord", types, high, stage)) {
        for (size_t t = 0; t < types; ++t) {
            if (high[t] == 0) continue;
            if (high[t] >= (uint64_t{1} << 31) || h.total[t] >= (uint64_t{1} << 32)) {
                fail(file, "/Header/NumPart_Total_HighWord",
                     "type " + std::to_string(t) + ": the total does not fit 63 bits");
            }
            h.total[t] += high[t] << 32;
        }
    }
    read_masses(header.id, file, types, h.mass_table, stage);
    std::vector<uint64_t> files;
    if (read_counts(header.id, file, "NumFilesPerSnapshot", 1, files, stage)) {
        if (files[0] == 0 || files[0] > kMaxFiles) {
            fail(file, "/Header/NumFilesPerSnapshot",
                 "is " + std::to_string(files[0]) + ", not a number of files");
        }
        h.files = static_cast<int64_t>(files[0]);
    }
    return h;
}

hid_t open_file(const std::string& file, const Stage& stage) {
    stage(file, "");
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

// The groups are in increasing type number and leave out types without particles in this file.
// read_group relies on the plan and does not check shapes again.
struct FilePlan {
    std::string name;
    std::vector<GroupPlan> groups;
};

// Everything a read needs to know before it reserves an array.
struct SnapshotPlan {
    std::vector<FilePlan> files;
    uint64_t count = 0;
    bool with_ids = false;
    bool ids_unsigned = false;
    std::vector<std::string> notes;
    SnapshotMeta meta;
};

struct DatasetShape {
    int rank = 0;
    hsize_t dims[2] = {0, 0};
    H5T_class_t type_class = H5T_NO_CLASS;
    size_t type_size = 0;
    bool is_unsigned = false;
};

// Looks only for the last link of the path, and serves groups as well as datasets. The parent
// group must exist, since HDF5 treats a missing intermediate link as an error; hence plan_group
// tests the group before the datasets in it.
bool dataset_exists(hid_t group, const std::string& file, const std::string& path) {
    const htri_t exists = H5Lexists(group, path.c_str(), H5P_DEFAULT);
    if (exists < 0) fail(file, path, "cannot be looked up", true);
    return exists > 0;
}

DatasetShape dataset_shape(hid_t file_id, const std::string& file, const std::string& path,
                           const Stage& stage) {
    stage(file, path);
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

GroupPlan plan_group(hid_t file_id, const std::string& file, const Header& h, int type,
                     const Stage& stage) {
    GroupPlan g;
    g.type = type;
    g.rows = h.this_file[static_cast<size_t>(type)];
    const std::string group = group_name(type);
    const std::string counted = "NumPart_ThisFile gives " + std::to_string(g.rows) + " particles";
    stage(file, group);
    if (!dataset_exists(file_id, file, group)) fail(file, group, "is missing; " + counted);

    const std::string coordinates = group + "/Coordinates";
    if (!dataset_exists(file_id, file, coordinates)) fail(file, coordinates, "is missing");
    const DatasetShape c = dataset_shape(file_id, file, coordinates, stage);
    check_floats(c, file, coordinates);
    if (c.rank != 2 || c.dims[1] != 3 || c.dims[0] != g.rows) {
        fail(file, coordinates,
             "is " + shape_text(c) + "; expected " + std::to_string(g.rows) + " x 3 (" + counted +
                 ")");
    }

    const std::string masses = group + "/Masses";
    g.has_masses = dataset_exists(file_id, file, masses);
    if (g.has_masses) {
        const DatasetShape m = dataset_shape(file_id, file, masses, stage);
        check_floats(m, file, masses);
        if (m.rank != 1 || m.dims[0] != g.rows) {
            fail(file, masses,
                 "is " + shape_text(m) + "; expected " + std::to_string(g.rows) + " (" + counted +
                     ")");
        }
    } else {
        g.table_mass = h.mass_table[static_cast<size_t>(type)];
        if (!(g.table_mass != 0.0) || !std::isfinite(g.table_mass)) {
            fail(file, masses,
                 std::string("is missing and MassTable gives type ") + std::to_string(type) +
                     " the mass " + real_text(g.table_mass));
        }
    }

    const std::string ids = group + "/ParticleIDs";
    g.has_ids = dataset_exists(file_id, file, ids);
    if (g.has_ids) {
        const DatasetShape d = dataset_shape(file_id, file, ids, stage);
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

// The files of the snapshot `path` belongs to, each checked to exist before
// any is opened.
std::vector<std::string> snapshot_files(const std::string& path, int64_t files) {
    if (files == 1) return {path};
    SnapshotPart part;
    if (!snapshot_part(path, part)) {
        fail(path, "/Header/NumFilesPerSnapshot",
             "the snapshot is split over " + std::to_string(files) +
                 " files, but the name has no file number (name.<n>.hdf5)");
    }
    // More digits than a count of files can have: beyond every snapshot.
    constexpr size_t kMaxDigits = 12;
    if (part.number.size() > kMaxDigits || std::stoll(part.number) >= files) {
        fail(path, "/Header/NumFilesPerSnapshot",
             "the file number is beyond the " + std::to_string(files) + " files of the snapshot");
    }
    std::vector<std::string> names;
    existing_snapshot_files(path, files, "NumFilesPerSnapshot", names);
    return names;
}

// One file whose counts are the totals: its counts and the totals must
// agree, type by type (a damaged attribute can read back as zeros).
void check_single_file_counts(const std::string& path, const Header& named) {
    for (size_t t = 0; t < named.total.size(); ++t) {
        if (named.total[t] != named.this_file[t]) {
            fail(path, "/Header/NumPart_Total",
                 "type " + std::to_string(t) + ": " + std::to_string(named.total[t]) +
                     " particles where NumPart_ThisFile gives " +
                     std::to_string(named.this_file[t]) + " in a snapshot of one file");
        }
    }
}

// What the plans of the groups say of their ids, over every file.
struct IdsSeen {
    bool every = true;         // every group has ParticleIDs
    bool any = false;          // some group has them
    bool all_unsigned = true;  // every group's are unsigned
};

// The header of file `name` checked against the named file's; its groups of
// the chosen types planned, their particles added to `counted` and to the
// plan's count.
FilePlan plan_one_file(const std::string& name, const std::string& path, const Header& named,
                       const std::vector<int>& chosen, const Stage& stage,
                       std::vector<uint64_t>& counted, IdsSeen& ids, SnapshotPlan& plan) {
    const Handle file(open_file(name, stage), H5Fclose);
    const Header h = name == path ? named : read_header(file.id, name, stage);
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
    FilePlan file_plan;
    file_plan.name = name;
    for (const int t : chosen) {
        const auto k = static_cast<size_t>(t);
        if (h.total[k] != named.total[k]) {
            fail(name, "/Header/NumPart_Total",
                 "type " + std::to_string(t) + ": " + std::to_string(h.total[k]) +
                     " particles where " + path + " gives " + std::to_string(named.total[k]));
        }
        counted[k] += h.this_file[k];
        if (h.this_file[k] == 0) continue;
        file_plan.groups.push_back(plan_group(file.id, name, h, t, stage));
        const GroupPlan& g = file_plan.groups.back();
        ids.every = ids.every && g.has_ids;
        ids.any = ids.any || g.has_ids;
        ids.all_unsigned = ids.all_unsigned && g.ids_unsigned;
        plan.count += h.this_file[k];
    }
    return file_plan;
}

// The files' particles of the chosen types against the totals of the whole
// snapshot; none at all fails as NoParticles.
void check_whole_counts(const std::string& path, const Header& named,
                        const std::vector<int>& chosen, const std::vector<uint64_t>& counted,
                        const SnapshotPlan& plan) {
    for (const int t : chosen) {
        const auto k = static_cast<size_t>(t);
        if (counted[k] != named.total[k]) {
            fail(path, "/Header/NumPart_Total",
                 "type " + std::to_string(t) + ": the files hold " + std::to_string(counted[k]) +
                     " particles (NumPart_ThisFile), the total gives " +
                     std::to_string(named.total[k]));
        }
    }
    if (plan.count == 0) {
        Error e;
        e.kind = ErrorKind::NoParticles;
        e.subject = path;
        e.detail = "the types chosen hold no particles";
        throw_error(std::move(e));
    }
}

// The whole snapshot that `path` names or is a part of, or (whole false)
// only the part that `path` holds.
SnapshotPlan plan_snapshot(const std::string& path, const std::vector<int>& types,
                           const Stage& stage, bool whole) {
    // The library would print its error stack itself; its reasons go into
    // the messages instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    SnapshotPlan plan;
    Header named;
    {
        const Handle file(open_file(path, stage), H5Fclose);
        named = read_header(file.id, path, stage);
        plan.meta = read_meta(file.id, path, stage);
    }
    if (named.files == 1) check_single_file_counts(path, named);
    const std::vector<std::string> names =
        whole ? snapshot_files(path, named.files) : std::vector<std::string>{path};
    const std::vector<int> chosen =
        chosen_particle_types(types, named.total, path, "/Header/NumPart_Total");

    std::vector<uint64_t> counted(named.total.size(), 0);
    IdsSeen ids;
    for (const std::string& name : names) {
        plan.files.push_back(plan_one_file(name, path, named, chosen, stage, counted, ids, plan));
    }
    if (whole) check_whole_counts(path, named, chosen, counted, plan);
    if (ids.any && !ids.every) {
        plan.notes.push_back(path + ": not every group read has ParticleIDs; ids not kept");
    }
    plan.with_ids = ids.every;
    plan.ids_unsigned = ids.every && ids.all_unsigned;
    return plan;
}

// ---- Reading the particles ---------------------------------------------------

// The coordinates travel as the dataset holds them, x y z a row; the
// receiving end spreads them over the three arrays.
enum class Column : uint8_t { Coordinates, Mass, Id };
constexpr uint8_t kColumns = 3;

constexpr uint64_t row_bytes(Column column) { return column == Column::Coordinates ? 24 : 8; }

// The rows of a block: the coordinates in blocks of about the bytes of the
// other columns' blocks, so that every block fits one slot (below).
constexpr uint64_t block_rows_of(Column column) { return kHdf5BlockRows * 8 / row_bytes(column); }

// Where the particles go, in blocks of at most kHdf5BlockRows rows.
struct ParticleSink {
    // Room for rows [first, first + rows) of a column: row_bytes a row.
    std::function<void*(Column, uint64_t first, uint64_t rows)> room;
    // That room has been filled.
    std::function<void(Column, uint64_t first, uint64_t rows)> filled;
};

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

hid_t open_dataset(hid_t file_id, const std::string& file, const std::string& path,
                   const Stage& stage) {
    stage(file, path);
    const hid_t id = H5Dopen2(file_id, path.c_str(), H5P_DEFAULT);
    if (id < 0) fail(file, path, "cannot be opened as a dataset", true);
    return id;
}

// The group's `rows` rows of one column from `first` on, block by block:
// from the dataset `path` as `memory_type`, or (path empty) every row
// `table_mass`.
void read_column(hid_t file_id, const std::string& file, const std::string& path, Column column,
                 hid_t memory_type, uint64_t rows, uint64_t first, double table_mass,
                 const ParticleSink& sink, const Stage& stage) {
    std::optional<Handle> dataset;
    if (!path.empty()) dataset.emplace(open_dataset(file_id, file, path, stage), H5Dclose);
    const int rank = column == Column::Coordinates ? 2 : 1;
    const uint64_t most = block_rows_of(column);
    for (uint64_t start = 0; start < rows; start += most) {
        const uint64_t block = std::min(most, rows - start);
        void* const room = sink.room(column, first + start, block);
        if (dataset) {
            read_rows(dataset->id, memory_type, rank, start, block, room, file, path);
        } else {
            std::fill_n(static_cast<double*>(room), block, table_mass);
        }
        sink.filled(column, first + start, block);
    }
}

void read_group(hid_t file_id, const std::string& file, const GroupPlan& g, uint64_t first,
                bool with_ids, const ParticleSink& sink, const Stage& stage) {
    const std::string group = group_name(g.type);
    read_column(file_id, file, group + "/Coordinates", Column::Coordinates, H5T_NATIVE_DOUBLE,
                g.rows, first, 0.0, sink, stage);
    read_column(file_id, file, g.has_masses ? group + "/Masses" : std::string(), Column::Mass,
                H5T_NATIVE_DOUBLE, g.rows, first, g.table_mass, sink, stage);
    if (with_ids) {
        // An unsigned id is read as unsigned and keeps its 64 bits.
        read_column(file_id, file, group + "/ParticleIDs", Column::Id,
                    g.ids_unsigned ? H5T_NATIVE_UINT64 : H5T_NATIVE_INT64, g.rows, first, 0.0, sink,
                    stage);
    }
}

size_t coordinate_block_rows(const SnapshotPlan& plan) {
    return static_cast<size_t>(std::min(block_rows_of(Column::Coordinates), plan.count));
}

void read_planned(const SnapshotPlan& plan, const ParticleSink& sink, const Stage& stage) {
    uint64_t first = 0;
    for (const FilePlan& file_plan : plan.files) {
        const Handle file(open_file(file_plan.name, stage), H5Fclose);
        for (const GroupPlan& g : file_plan.groups) {
            read_group(file.id, file_plan.name, g, first, plan.with_ids, sink, stage);
            first += g.rows;
        }
    }
}

// The arrays of `set` reserved for the plan's particles.
// The child waits for the blocks it sent to be taken meanwhile: bringing in
// the arrays' pages on one thread was most of the read.
void reserve_particles(const SnapshotPlan& plan, ParticleSet& set, Workers threads) {
    const auto n = static_cast<size_t>(plan.count);
    set.count = static_cast<int64_t>(plan.count);
    const RealArray reals[4] = {{&set.mass, "HDF5 snapshot (mass)"},
                                {&set.x, "HDF5 snapshot (x)"},
                                {&set.y, "HDF5 snapshot (y)"},
                                {&set.z, "HDF5 snapshot (z)"}};
    reserve_reals_together(reals, n, threads);
    if (plan.with_ids) set.id64 = reserve_integers64_on_threads(n, "HDF5 snapshot (ids)", threads);
}

// Rows [first, first + rows) of a column from `block` (as the sink's room
// holds them) into the arrays of `set`.
void store_rows(Column column, const void* block, uint64_t first, uint64_t rows, ParticleSet& set) {
    if (column == Column::Coordinates) {
        const auto* xyz = static_cast<const double*>(block);
        double* const x = set.x.data() + first;
        double* const y = set.y.data() + first;
        double* const z = set.z.data() + first;
        for (uint64_t i = 0; i < rows; ++i) {
            x[i] = xyz[3 * i];
            y[i] = xyz[3 * i + 1];
            z[i] = xyz[3 * i + 2];
        }
    } else if (column == Column::Mass) {
        std::memcpy(set.mass.data() + first, block, rows * sizeof(double));
    } else {
        std::memcpy(set.id64.data() + first, block, rows * sizeof(int64_t));
    }
}

// `buffer_bytes`: the read's buffers, its coordinate block in this process or
// the memory shared with the reader's child.
void fill_report(const SnapshotPlan& plan, uint64_t buffer_bytes, ReadReport& report) {
    report.files.clear();
    for (const FilePlan& f : plan.files) report.files.push_back(f.name);
    report.format = plan.files.size() > 1
                        ? "HDF5 snapshot (" + std::to_string(plan.files.size()) + " files)"
                        : "HDF5 snapshot";
    report.notes.insert(report.notes.end(), plan.notes.begin(), plan.notes.end());
    report.final_bytes = plan.count * (plan.with_ids ? 5 : 4) * 8;
    report.peak_bytes = report.final_bytes + buffer_bytes;
    report.snapshot = plan.meta;
    report.ids_unsigned = plan.ids_unsigned;
}

// ---- The reader's child and its messages ------------------------------------------
//
// The child sends, in this order: the Plan,
// then Blocks of each column's rows in increasing order, then Done; or a
// Failure at any point. Numbers go in the machine's own byte order: both
// ends are one program.

enum class Message : uint8_t { Plan = 1, Block, Failure, Done };
// A text longer than this in a message means the messages are garbled.
constexpr uint64_t kMaxMessageText = uint64_t{1} << 24;

struct Writer {
    std::string bytes;
    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u64(uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void real(double v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void text(const std::string& t) {
        u64(t.size());
        bytes += t;
    }
};

// Thrown in the child when the caller has stopped reading.
struct CallerGone {};

void send(int fd, const Writer& w) {
    if (!write_all(fd, w.bytes.data(), w.bytes.size())) throw CallerGone{};
}

// The memory shared with the caller: first where the child is (the file and
// the place it is about to read, for the caller to name should the child
// crash), then slots for blocks of rows. The library reads a block straight
// into a slot, the child names it in a Block message, and the caller stores
// it in its arrays and hands the slot back with one byte, so that the slots
// are used in turn.
constexpr size_t kWhereBytes = 8192;
constexpr size_t kSlots = 4;
constexpr size_t kSlotBytes = kHdf5BlockRows * sizeof(double);
constexpr size_t kSharedBytes = kWhereBytes + kSlots * kSlotBytes;

struct Where {
    uint32_t file_bytes;
    uint32_t place_bytes;
    char text[kWhereBytes - 2 * sizeof(uint32_t)];
};
static_assert(sizeof(Where) == kWhereBytes);

void note_where(void* shared, const std::string& file, const std::string& place) {
    auto* where = static_cast<Where*>(shared);
    const size_t file_bytes = std::min(file.size(), sizeof where->text);
    const size_t place_bytes = std::min(place.size(), sizeof where->text - file_bytes);
    std::memcpy(where->text, file.data(), file_bytes);
    std::memcpy(where->text + file_bytes, place.data(), place_bytes);
    where->file_bytes = static_cast<uint32_t>(file_bytes);
    where->place_bytes = static_cast<uint32_t>(place_bytes);
}

// What note_where left, checked as the child may have ended part-way.
void read_where(const void* shared, std::string& file, std::string& place) {
    const auto* where = static_cast<const Where*>(shared);
    const size_t file_bytes = where->file_bytes;
    const size_t place_bytes = where->place_bytes;
    if (file_bytes > sizeof where->text || place_bytes > sizeof where->text - file_bytes) return;
    file.assign(where->text, file_bytes);
    place.assign(where->text + file_bytes, place_bytes);
}

void put_optional(Writer& w, const std::optional<double>& v) {
    w.u8(v ? 1 : 0);
    w.real(v.value_or(0.0));
}

Writer plan_message(const SnapshotPlan& plan) {
    Writer w;
    w.u8(static_cast<uint8_t>(Message::Plan));
    w.u64(plan.count);
    w.u8(plan.with_ids ? 1 : 0);
    w.u8(plan.ids_unsigned ? 1 : 0);
    w.u64(plan.files.size());
    for (const FilePlan& f : plan.files) w.text(f.name);
    w.u64(plan.notes.size());
    for (const std::string& note : plan.notes) w.text(note);
    const SnapshotMeta& m = plan.meta;
    for (const auto* field : {&m.unit_length_cm, &m.unit_mass_g, &m.unit_velocity_cm_per_s,
                              &m.unit_time_s, &m.time, &m.redshift, &m.hubble_param}) {
        put_optional(w, *field);
    }
    put_optional(w, m.comoving ? std::optional<double>(*m.comoving ? 1.0 : 0.0) : std::nullopt);
    w.u8(m.box_size ? 1 : 0);
    for (const double edge : m.box_size.value_or(std::array<double, 3>{})) w.real(edge);
    return w;
}

Writer failure_message(const Error& e) {
    Writer w;
    w.u8(static_cast<uint8_t>(Message::Failure));
    w.u8(static_cast<uint8_t>(e.kind));
    w.text(e.place);
    w.text(e.subject);
    w.text(e.detail);
    w.u64(e.bytes);
    w.u64(static_cast<uint64_t>(e.record));
    w.u64(static_cast<uint64_t>(static_cast<int64_t>(e.error_number)));
    return w;
}

// The child's whole work; its exit status 0 whatever it reports.
int reader_child(int fd, void* shared, const std::string& path, const std::vector<int>& types,
                 bool whole) {
    const Stage stage = [shared](const std::string& file, const std::string& place) {
        note_where(shared, file, place);
    };
    try {
        try {
            const SnapshotPlan plan = plan_snapshot(path, types, stage, whole);
            send(fd, plan_message(plan));
            uint64_t filled = 0;    // blocks sent
            uint64_t returned = 0;  // slots handed back
            auto slot = [shared](uint64_t block) {
                return static_cast<char*>(shared) + kWhereBytes + (block % kSlots) * kSlotBytes;
            };
            ParticleSink sink;
            sink.room = [&](Column, uint64_t, uint64_t) -> void* {
                if (filled - returned == kSlots) {
                    uint8_t back = 0;
                    if (!read_exactly(fd, &back, 1)) throw CallerGone{};
                    ++returned;
                }
                return slot(filled);
            };
            sink.filled = [&](Column column, uint64_t first, uint64_t rows) {
                Writer w;
                w.u8(static_cast<uint8_t>(Message::Block));
                w.u8(static_cast<uint8_t>(column));
                w.u64(first);
                w.u64(rows);
                w.u64(filled % kSlots);
                send(fd, w);
                ++filled;
            };
            read_planned(plan, sink, stage);
            Writer done;
            done.u8(static_cast<uint8_t>(Message::Done));
            send(fd, done);
        } catch (const StarprofileError& failure) {
            send(fd, failure_message(failure.error()));
        } catch (const std::bad_alloc&) {
            Error e;
            e.kind = ErrorKind::Allocation;
            e.place = "HDF5 snapshot (the library's working memory)";
            e.error_number = ENOMEM;
            send(fd, failure_message(e));
        }
    } catch (const CallerGone&) {
    }
    return 0;
}

// The caller's reading of the child's messages, through a buffer.
struct Reader {
    int fd;
    bool ok = true;
    char buffer[4096] = {};
    size_t at = 0;
    size_t end = 0;
    // Exactly `bytes` bytes into `out`; false when the child's end comes first.
    bool take(void* out, size_t bytes) {
        auto* to = static_cast<char*>(out);
        while (bytes > 0) {
            if (at == end) {
                if (bytes >= sizeof buffer) return read_exactly(fd, to, bytes);
                ssize_t got;
                do {
                    got = ::read(fd, buffer, sizeof buffer);
                } while (got < 0 && errno == EINTR);
                if (got <= 0) return false;
                at = 0;
                end = static_cast<size_t>(got);
            }
            const size_t n = std::min(bytes, end - at);
            std::memcpy(to, buffer + at, n);
            at += n;
            to += n;
            bytes -= n;
        }
        return true;
    }
    uint64_t u64() {
        uint64_t v = 0;
        ok = ok && take(&v, sizeof v);
        return v;
    }
    uint8_t u8() {
        uint8_t v = 0;
        ok = ok && take(&v, sizeof v);
        return v;
    }
    double real() {
        double v = 0.0;
        ok = ok && take(&v, sizeof v);
        return v;
    }
    std::string text() {
        const uint64_t size = u64();
        if (!ok || size > kMaxMessageText) {
            ok = false;
            return {};
        }
        std::string t(size, '\0');
        ok = ok && take(t.data(), t.size());
        return t;
    }
    std::optional<double> optional_real() {
        const bool present = u8() != 0;
        const double v = real();
        return present ? std::optional<double>(v) : std::nullopt;
    }
};

// The plan as the parent needs it: counts, flags, names, notes and meta.
SnapshotPlan read_plan(Reader& r) {
    SnapshotPlan plan;
    plan.count = r.u64();
    plan.with_ids = r.u8() != 0;
    plan.ids_unsigned = r.u8() != 0;
    const uint64_t files = r.u64();
    for (uint64_t i = 0; r.ok && i < files && i < kMaxFiles; ++i) {
        FilePlan f;
        f.name = r.text();
        plan.files.push_back(std::move(f));
    }
    const uint64_t notes = r.u64();
    for (uint64_t i = 0; r.ok && i < notes && i < kMaxAttributeValues; ++i) {
        plan.notes.push_back(r.text());
    }
    SnapshotMeta& m = plan.meta;
    for (auto* field : {&m.unit_length_cm, &m.unit_mass_g, &m.unit_velocity_cm_per_s,
                        &m.unit_time_s, &m.time, &m.redshift, &m.hubble_param}) {
        *field = r.optional_real();
    }
    if (const std::optional<double> comoving = r.optional_real()) m.comoving = *comoving != 0.0;
    const bool box = r.u8() != 0;
    std::array<double, 3> edges{};
    for (double& edge : edges) edge = r.real();
    if (box) m.box_size = edges;
    return plan;
}

Error read_failure(Reader& r) {
    Error e;
    e.kind = static_cast<ErrorKind>(r.u8());
    e.place = r.text();
    e.subject = r.text();
    e.detail = r.text();
    e.bytes = r.u64();
    e.record = static_cast<int64_t>(r.u64());
    e.error_number = static_cast<int>(static_cast<int64_t>(r.u64()));
    return e;
}

// How the child's end reads in the catalogue's failure.
std::string ending_text(const ChildOutcome& outcome) {
    if (outcome.signal != 0) {
        const char* name = strsignal(outcome.signal);
        const std::string which = "signal " + std::to_string(outcome.signal) +
                                  (name != nullptr ? std::string(", ") + name : "");
        switch (outcome.signal) {
            case SIGSEGV:
            case SIGBUS:
            case SIGABRT:
            case SIGFPE:
            case SIGILL:
            case SIGTRAP:
            case SIGSYS:
                return "the HDF5 library crashed reading it (" + which +
                       "): the file is damaged or holds what the library does not expect";
            default:
                return "the HDF5 reader was ended by " + which + " while reading it";
        }
    }
    if (outcome.exited) {
        return "the HDF5 reader ended with status " + std::to_string(outcome.exit_code) +
               " while reading it";
    }
    return "the HDF5 reader ended while reading it";
}

}  // namespace

// Uses pread, which leaves the descriptor's file position alone. A failed or short read counts as
// no signature. For a size of 2000 the offsets tried are 0, 512 and 1024; at 2048 the signature
// would no longer fit and the loop ends.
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

void read_hdf5_snapshot_in_process(const std::string& path, const std::vector<int>& types,
                                   ParticleSet& set, ReadReport& report, Workers threads) {
    set = ParticleSet{};
    const Stage quiet = [](const std::string&, const std::string&) {};
    const SnapshotPlan plan = plan_snapshot(path, types, quiet, true);
    reserve_particles(plan, set, threads);
    // The masses and ids go straight into the arrays, the coordinates through
    // a block.
    std::vector<double> block =
        reserve_reals(3 * coordinate_block_rows(plan), "HDF5 snapshot (coordinate block)");
    ParticleSink sink;
    sink.room = [&set, &block](Column column, uint64_t first, uint64_t) -> void* {
        if (column == Column::Coordinates) return block.data();
        if (column == Column::Mass) return set.mass.data() + first;
        return set.id64.data() + first;
    };
    sink.filled = [&set, &block](Column column, uint64_t first, uint64_t rows) {
        if (column == Column::Coordinates) store_rows(column, block.data(), first, rows, set);
    };
    read_planned(plan, sink, quiet);
    fill_report(plan, block.size() * sizeof(double), report);
}

namespace {

// What the caller has had of the child's messages.
struct Received {
    bool planned = false;
    bool done = false;
    // The messages broke off while the child may still run (not at the
    // pipe's end, which comes when it has ended).
    bool garbled = false;
    SnapshotPlan plan;
    uint64_t rows[kColumns] = {};  // per column
};

uint8_t columns_of(const SnapshotPlan& plan) { return plan.with_ids ? kColumns : kColumns - 1; }

// A Block message: its rows copied out of their slot, the slot handed back.
// False when the message is cut short.
bool take_block(Reader& r, const ForkedWork& work, ParticleSet& set, Received& in) {
    const uint8_t column = r.u8();
    const uint64_t first = r.u64();
    const uint64_t rows = r.u64();
    const uint64_t slot = r.u64();
    if (!r.ok) return false;
    if (column >= columns_of(in.plan) || first != in.rows[column] ||
        rows > block_rows_of(static_cast<Column>(column)) || rows > in.plan.count - first ||
        slot >= kSlots) {
        in.garbled = true;
        return false;
    }
    store_rows(static_cast<Column>(column),
               static_cast<const char*>(work.shared) + kWhereBytes + slot * kSlotBytes, first, rows,
               set);
    in.rows[column] += rows;
    const uint8_t back = 1;
    // A child that has gone is seen at the next message.
    write_all(work.channel, &back, 1);
    return true;
}

// The child's messages until Done, a Failure (thrown, the child ended), the
// pipe's end or garbled messages.
void receive(ForkedWork& work, ParticleSet& set, Received& in, Workers threads) {
    Reader r{work.channel};
    while (!in.done && !in.garbled) {
        const auto message = static_cast<Message>(r.u8());
        if (!r.ok) return;
        if (message == Message::Plan && !in.planned) {
            in.plan = read_plan(r);
            if (!r.ok) return;
            reserve_particles(in.plan, set, threads);
            in.planned = true;
        } else if (message == Message::Block && in.planned) {
            if (!take_block(r, work, set, in)) return;
        } else if (message == Message::Failure) {
            const Error e = read_failure(r);
            if (!r.ok) return;
            end_forked_work(work, true);
            throw_error(e);
        } else if (message == Message::Done && in.planned) {
            in.done = true;
        } else {
            in.garbled = true;
        }
    }
}

void start_reader(const std::string& path, const std::vector<int>& types, bool whole,
                  ForkedWork& work) {
    // The caller never enters the library, not even to start it: then it holds
    // none of its state, and callers on several threads need no lock.
    const auto child = [&](int fd, void* shared) {
        return reader_child(fd, shared, path, types, whole);
    };
    if (!start_forked_work(kSharedBytes, child, work)) {
        throw_catalogue_system_failure(path, "the HDF5 reader cannot be started", errno);
    }
}

// read_hdf5_snapshot, or (whole false) read_hdf5_snapshot_part.
void read_in_child(const std::string& path, const std::vector<int>& types, bool whole,
                   ParticleSet& set, ReadReport& report, Workers threads) {
    set = ParticleSet{};
    ForkedWork work;
    start_reader(path, types, whole, work);
    Received in;
    try {
        receive(work, set, in, threads);
    } catch (...) {
        end_forked_work(work, true);
        set = ParticleSet{};
        throw;
    }
    std::string file = path;
    std::string place;
    read_where(work.shared, file, place);
    const ChildOutcome outcome = end_forked_work(work, in.garbled);
    bool complete = in.done;
    for (uint8_t c = 0; c < columns_of(in.plan); ++c) {
        complete = complete && in.rows[c] == in.plan.count;
    }
    if (!complete || outcome.signal != 0 || (outcome.exited && outcome.exit_code != 0)) {
        set = ParticleSet{};
        fail(file, place, ending_text(outcome));
    }
    fill_report(in.plan, kSharedBytes, report);
}

}  // namespace

void read_hdf5_snapshot(const std::string& path, const std::vector<int>& types, ParticleSet& set,
                        ReadReport& report, Workers threads) {
    read_in_child(path, types, true, set, report, threads);
}

void read_hdf5_snapshot_part(const std::string& path, const std::vector<int>& types,
                             ParticleSet& set, ReadReport& report, Workers threads) {
    read_in_child(path, types, false, set, report, threads);
}
