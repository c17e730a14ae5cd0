#include "python/reading.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/parallel.h"
#include "io/byte_stream.h"
#include "io/catalogue.h"
#include "io/hdf5_snapshot.h"
#include "io/reader.h"
#include "python/numpy_arrays.h"

namespace {

// A catalogue that only the general reader reads: a FIFO, a directory (to be
// named as one), or a regular file that is an HDF5 snapshot or compressed
// text, told apart by the core's own tests of the first bytes. Anything that
// cannot be examined is left to the program's reader, which reports it as
// the program does.
bool needs_general_reader(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The program's reader finds no particles in a directory; the general
    // reader says what it is.
    if (S_ISDIR(st.st_mode)) return true;
    // Not opened here: a writer waiting for its reader would take this open
    // for the reader's, and lose its data when it closes.
    if (S_ISFIFO(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (has_hdf5_signature(fd, static_cast<uint64_t>(st.st_size))) {
        ::close(fd);
        return true;
    }
    ByteStream stream;
    bool compressed = false;
    try {
        attach_byte_stream(stream, fd, true, path);
        compressed = stream.format != StreamFormat::Plain;
    } catch (const StarprofileError&) {
        // A stream whose start the decoders refuse: the general reader says why.
        compressed = true;
    }
    close_byte_stream(stream);
    return compressed;
}

// The core's parse of an option's text, its refusal as ValueError.
template <typename Parse>
auto parsed_option(Parse parse, const std::string& text) {
    try {
        return parse(text);
    } catch (const StarprofileError& error) {
        throw py::value_error(std::string("read_catalogue: ") + error.what());
    }
}

std::string types_text(py::handle types) {
    // Must come before the iterable test: a str is iterable as well, and "2,3" would be taken
    // apart into characters.
    if (py::isinstance<py::str>(types)) return types.cast<std::string>();
    if (!py::isinstance<py::iterable>(types)) {
        throw py::type_error(
            "read_catalogue: types must be a text such as \"2,3\" or a list of "
            "ints; got " +
            py::str(py::type::of(types).attr("__name__")).cast<std::string>());
    }
    // operator.index takes ints and integer-like objects such as NumPy's, but raises TypeError for
    // a float, so 2.0 is refused rather than rounded.
    const py::object index = py::module_::import("operator").attr("index");
    std::string text;
    for (const py::handle item : types) {
        if (!text.empty()) text += ",";
        // [2, 3] becomes "2,3". The digits are Python's, so an integer beyond 64 bits still
        // reaches the core's parser, which judges it.
        text += py::str(index(item)).cast<std::string>();
    }
    return text;
}

std::string columns_text(py::handle columns) {
    if (py::isinstance<py::str>(columns)) return columns.cast<std::string>();
    if (!py::hasattr(columns, "items")) {
        throw py::type_error(
            "read_catalogue: columns must be a text such as "
            "\"mass=2,x=4,y=5,z=6\" or a dict from names to columns; got " +
            py::str(py::type::of(columns).attr("__name__")).cast<std::string>());
    }
    const py::object index = py::module_::import("operator").attr("index");
    std::string text;
    for (const py::handle item : columns.attr("items")()) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!py::isinstance<py::str>(pair[0])) {
            throw py::type_error("read_catalogue: the names in columns must be texts");
        }
        if (!text.empty()) text += ",";
        // {"mass": 2, "x": 4} becomes "mass=2,x=4", in the mapping's own order.
        text += pair[0].cast<std::string>() + "=" + py::str(index(pair[1])).cast<std::string>();
    }
    return text;
}

py::dict program_reader_columns(const std::string& name) {
    ParticleSet set;
    {
        py::gil_scoped_release unlocked;
        // On the CPUs the process may use, as starprofile-run reads text: the
        // program's reader's particles and failures whatever the count.
        read_catalogue_on_threads(name, available_cpus(), set);
    }
    py::dict columns;
    columns["id"] = owning_array(std::move(set.id));
    columns["mass"] = owning_array(std::move(set.mass));
    columns["x"] = owning_array(std::move(set.x));
    columns["y"] = owning_array(std::move(set.y));
    columns["z"] = owning_array(std::move(set.z));
    columns["aux1"] = owning_array(std::move(set.aux1));
    columns["aux2"] = owning_array(std::move(set.aux2));
    columns["aux3"] = owning_array(std::move(set.aux3));
    columns["aux4"] = owning_array(std::move(set.aux4));
    return columns;
}

// What the snapshot's header says, by the names of SnapshotMeta; only what
// it gives.
py::dict header_dict(const SnapshotMeta& meta) {
    py::dict header;
    const std::pair<const char*, const std::optional<double>*> values[] = {
        {"time", &meta.time},
        {"redshift", &meta.redshift},
        {"hubble_param", &meta.hubble_param},
        {"unit_length_cm", &meta.unit_length_cm},
        {"unit_mass_g", &meta.unit_mass_g},
        {"unit_velocity_cm_per_s", &meta.unit_velocity_cm_per_s},
        {"unit_time_s", &meta.unit_time_s},
    };
    for (const auto& [name, value] : values) {
        if (*value) header[name] = **value;
    }
    if (meta.box_size) {
        const std::array<double, 3>& box = *meta.box_size;
        header["box_size"] = py::make_tuple(box[0], box[1], box[2]);
    }
    return header;
}

py::dict general_reader_columns(const std::string& name, const ReaderOptions& options) {
    ParticleSet set;
    ReadReport report;
    {
        py::gil_scoped_release unlocked;
        read_any_catalogue(name, options, set, report);
    }
    const py::object warn = py::module_::import("warnings").attr("warn");
    for (const std::string& note : report.notes) warn(note, py::arg("stacklevel") = 2);
    return general_columns(set, report);
}

}  // namespace

py::dict general_columns(ParticleSet& set, const ReadReport& report) {
    py::dict columns;
    if (!set.id64.empty()) {
        py::array ids = owning_array(std::move(set.id64));
        // The file's unsigned ids, whose bits id64 holds: the same memory
        // seen as uint64.
        if (report.ids_unsigned) ids = ids.attr("view")(py::dtype::of<uint64_t>());
        columns["id"] = ids;
    }
    columns["mass"] = owning_array(std::move(set.mass));
    columns["x"] = owning_array(std::move(set.x));
    columns["y"] = owning_array(std::move(set.y));
    columns["z"] = owning_array(std::move(set.z));
    if (report.format.rfind("HDF5", 0) == 0) columns["header"] = header_dict(report.snapshot);
    return columns;
}

// os.fsencode does the type check, raising TypeError for anything but str, bytes or os.PathLike.
// It also encodes names that are not valid text back to their original bytes.
std::string file_system_name(py::handle path) {
    const py::object encoded = py::module_::import("os").attr("fsencode")(path);
    return encoded.cast<std::string>();
}

ReaderOptions reader_options_from(py::handle types, py::handle columns) {
    ReaderOptions options;
    if (!types.is_none()) options.types = parsed_option(&parse_types_option, types_text(types));
    if (!columns.is_none()) {
        options.columns = parsed_option(&parse_columns_option, columns_text(columns));
    }
    return options;
}

py::dict read_catalogue_file(py::handle path, py::handle types, py::handle columns) {
    const std::string name = file_system_name(path);
    const ReaderOptions options = reader_options_from(types, columns);
    if (types.is_none() && columns.is_none() && !needs_general_reader(name)) {
        return program_reader_columns(name);
    }
    return general_reader_columns(name, options);
}
