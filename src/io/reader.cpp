/*
 * Tells which kind of catalogue a path holds, hands it to the matching reader, and parses the
 * options and result name that go with it. read_any_catalogue opens the path and tests a regular
 * file for the two snapshot signatures; a snapshot goes on by path to its own reader, everything
 * else by descriptor to read_text. Pipes and other special files skip the signature tests, as
 * probing them would use up their data. On failure the particle set is emptied and the exception
 * passed on. The option parsers share one number parser and one comma splitter, and report bad
 * input through one usage error.
 */
#include "io/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/error.h"
#include "io/byte_stream.h"
#include "io/gadget_snapshot.h"
#include "io/hdf5_snapshot.h"
#include "io/text_catalogue.h"

namespace {

// An exclusive bound: the types accepted are 0 to 63.
constexpr int kMaxParticleTypes = 64;
constexpr const char* kStandardInputName = "standard input";
// The stem of a name that leaves nothing usable as a folder name.
constexpr const char* kFallbackStem = "catalogue";

[[noreturn]] void usage(std::string place, std::string detail) {
    Error e;
    e.kind = ErrorKind::Usage;
    e.place = std::move(place);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

// The error number is a parameter, not read from errno here, because building the message or
// closing a descriptor beforehand can change errno.
[[noreturn]] void cannot_open(const std::string& path, std::string detail, int error_number) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = path;
    e.detail = std::move(detail);
    e.error_number = error_number;
    throw_error(std::move(e));
}

// A positive decimal number without sign, or -1.
int small_number(std::string_view text, int limit) {
    int value = 0;
    // Nine digits reach at most 999,999,999, which fits an int, so longer text is refused before
    // it is converted.
    if (text.empty() || text.size() > 9) return -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "4x" converts to 4 with `end`
    // short of the text's end; comparing `end` refuses it.
    if (ec != std::errc() || end != text.data() + text.size() || value > limit) return -1;
    return value;
}

// Empty items are kept, so "2,,3" gives three items and a trailing comma a last empty one, which
// the callers then refuse. The items are views into `text` and must not outlive it.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

// The text in double quotes. (Built by appending: g++ 12 warns falsely about
// "\"" + std::string.)
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `file_size`: the bytes of a regular file, which a plain text is read from
// in chunks on options.threads threads; 0 for anything to read in one pass.
void read_text(int fd, bool owns_fd, const std::string& subject, const ReaderOptions& options,
               uint64_t file_size, ParticleSet& set, ReadReport& report) {
    ByteStream stream;
    // Attaching is inside the try, so the stream is closed on this path too when attaching or
    // parsing throws.
    try {
        attach_byte_stream(stream, fd, owns_fd, subject);
        report.format = stream.format == StreamFormat::Plain
                            ? "text"
                            : std::string(stream_format_name(stream.format)) + " text";
        report.files = {subject};
        if (!options.types.empty()) {
            report.notes.push_back(subject +
                                   ": a text catalogue has no particle types; the types are "
                                   "passed over");
        }
        TextLayout layout = text_layout(options.columns);
        layout.keep_id = options.keep_ids;
        if (file_size > 0 && stream.format == StreamFormat::Plain) {
            read_text_file(fd, file_size, subject, layout, options.threads, set, report);
        } else {
            // Compressed text in a regular file is decoded while it is parsed.
            read_text_catalogue(stream, layout, set, report, kTextBufferBytes,
                                file_size > 0 && options.threads > 1);
        }
    } catch (...) {
        close_byte_stream(stream);
        throw;
    }
    close_byte_stream(stream);
}

}  // namespace

void read_any_catalogue(const std::string& path, const ReaderOptions& options, ParticleSet& set,
                        ReadReport& report) {
    // Both outputs start afresh, so nothing of an earlier read mixes with this one.
    set = ParticleSet{};
    report = ReadReport{};
    try {
        if (path == "-" && options.dash_descriptor >= 0) {
            read_text(options.dash_descriptor, false, kStandardInputName, options, 0, set, report);
            return;
        }
        // c_str() ends at the first NUL byte, so a path with one inside would open a different,
        // shorter name; it is refused as not found.
        if (path.empty() || path.find('\0') != std::string::npos) {
            cannot_open(path, "no file of that name", ENOENT);
        }
        int fd;
        // A signal can interrupt an open that is waiting, which gives EINTR; that is no failure of
        // the file, so the open is tried again.
        do {
            // A FIFO's open waits for its writer, as a reading program's should.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int error_number = errno;
            cannot_open(path, std::string("cannot be opened: ") + std::strerror(error_number),
                        error_number);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            // When fstat fails, `st` is still all zero and not a directory, so errno is used. It
            // is saved before close, which may overwrite it.
            const int error_number = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            cannot_open(path, std::string("cannot be read: ") + std::strerror(error_number),
                        error_number);
        }
        if (S_ISREG(st.st_mode)) {
            const auto size = static_cast<uint64_t>(st.st_size);
            const bool hdf5 = has_hdf5_signature(fd, size);
            const bool gadget = !hdf5 && has_gadget_signature(fd, size);
            const char* kind = hdf5 ? "an HDF5" : "a Gadget";
            if (hdf5 || gadget) {
                ::close(fd);
                // A map from parse_columns_option has mass and x set, while the default layout is
                // all zero, so a nonzero field shows that columns were asked for.
                if (options.columns.mass != 0 || options.columns.x != 0 ||
                    options.columns.id != 0) {
                    report.notes.push_back(path + ": " + kind +
                                           " snapshot has no columns; the column map is "
                                           "passed over");
                }
                // The note is set aside while the snapshot reader fills the report, then put in
                // front of the notes that reader leaves.
                std::vector<std::string> notes = std::move(report.notes);
                if (hdf5) {
                    read_hdf5_snapshot(path, options.types, set, report, options.threads);
                } else {
                    read_gadget_snapshot(path, options.types, set, report);
                }
                report.notes.insert(report.notes.begin(), notes.begin(), notes.end());
                return;
            }
        }
        // Zero stands for a source without a known size, which makes read_text read it in one
        // pass. An empty regular file takes that path as well.
        const uint64_t file_size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        read_text(fd, true, path, options, file_size, set, report);
    } catch (...) {
        // A reader may have filled some arrays before it threw; the caller gets an empty set
        // instead of a partial one.
        set = ParticleSet{};
        throw;
    }
}

bool is_snapshot_file(const std::string& path) {
    // A FIFO is never opened here: its writer would take this for its reader.
    struct stat named {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool snapshot = false;
    // The name may point to something else since the stat above, so the opened descriptor is
    // checked again before its size is used.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<uint64_t>(st.st_size);
        snapshot = has_hdf5_signature(fd, size) || has_gadget_signature(fd, size);
    }
    ::close(fd);
    return snapshot;
}

std::vector<int> parse_types_option(std::string_view text) {
    const std::string place = "types";
    if (text.empty()) usage(place, "an empty list of particle types");
    std::vector<int> types;
    for (const std::string_view item : split_commas(text)) {
        const int type = small_number(item, kMaxParticleTypes - 1);
        if (type < 0) {
            usage(place, quoted(item) + " in " + quoted(text) + " is not a particle type (0 to " +
                             std::to_string(kMaxParticleTypes - 1) + ")");
        }
        // Numbers are compared, not their text, so "2,02" is also refused as a repeat.
        if (std::find(types.begin(), types.end(), type) != types.end()) {
            usage(place, "type " + std::to_string(type) + " is given twice in " + quoted(text));
        }
        types.push_back(type);
    }
    return types;
}

ColumnMap parse_columns_option(std::string_view text) {
    const std::string place = "columns";
    const std::string whole = quoted(text);
    ColumnMap map;
    // Pairs each option name with the ColumnMap field it sets, so that one table serves the
    // lookup, the repeat and clash tests and the final test for missing columns.
    struct Key {
        const char* name;
        int ColumnMap::*column;
    };
    constexpr Key kKeys[] = {{"id", &ColumnMap::id},
                             {"mass", &ColumnMap::mass},
                             {"x", &ColumnMap::x},
                             {"y", &ColumnMap::y},
                             {"z", &ColumnMap::z}};
    constexpr int kMaxColumn = 1 << 20;
    for (const std::string_view item : split_commas(text)) {
        const size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const Key* found = nullptr;
        for (const Key& k : kKeys) {
            if (key == k.name) found = &k;
        }
        // For an item without "=", `key` is the whole item, so a bare "mass" is found in the table
        // and must be refused by the first test. Past this point `equals` is a real position.
        if (equals == std::string_view::npos || found == nullptr) {
            usage(place,
                  quoted(item) + " in " + whole + " is not one of mass=N, x=N, y=N, z=N, id=N");
        }
        // Zero means not given, which works because column numbers start at 1.
        if (map.*(found->column) != 0) {
            usage(place, std::string(found->name) + " is given twice in " + whole);
        }
        const int column = small_number(item.substr(equals + 1), kMaxColumn);
        if (column < 1) {
            usage(place, quoted(item.substr(equals + 1)) + " in " + whole +
                             " is not a column number (1 to " + std::to_string(kMaxColumn) + ")");
        }
        // Runs before the new column is stored, so a key cannot clash with itself. With
        // "mass=2,x=2", mass already holds 2 when x is looked at, and the map is refused.
        for (const Key& k : kKeys) {
            if (map.*(k.column) == column) {
                usage(place, "column " + std::to_string(column) + " is given to both " + k.name +
                                 " and " + found->name + " in " + whole);
            }
        }
        map.*(found->column) = column;
    }
    for (const Key& k : kKeys) {
        if (k.column != &ColumnMap::id && map.*(k.column) == 0) {
            usage(place, std::string(k.name) + " is missing in " + whole +
                             " (mass, x, y and z are needed)");
        }
    }
    return map;
}

std::string catalogue_stem(const std::string& path) {
    if (path == "-") return "stdin";
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.find_last_of('/');
    // A name of "/" alone is left as it is and ends as the fallback stem below.
    if (slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
    // Takes off `.suffix` when something stands before its dot.
    auto drop_extension = [&name](std::string_view suffix) {
        if (ends_with(name, suffix) && name.size() > suffix.size()) {
            name.resize(name.size() - suffix.size());
            return true;
        }
        return false;
    };
    // At most one compression suffix is taken off; the general extension step then follows, so
    // snap.dat.gz becomes snap.dat and then snap.
    for (const char* compression : {".gz", ".zst", ".xz", ".bz2", ".lz4", ".Z"}) {
        if (drop_extension(compression)) break;
    }
    // Must be asked before the extension is cut, since the file number is dropped for these names
    // alone: snap_0.5.dat keeps its .5.
    const bool hdf5 = ends_with(name, ".hdf5") || ends_with(name, ".h5") || ends_with(name, ".hdf");
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (hdf5) {
        const size_t number = name.find_last_of('.');
        // Needs at least one digit after the dot and nothing but digits up to the end. For
        // snap_020.3.hdf5 the name is now snap_020.3 and loses ".3"; snap.a.hdf5 keeps ".a".
        if (number != std::string::npos && number > 0 && number + 1 < name.size() &&
            name.find_first_not_of("0123456789", number + 1) == std::string::npos) {
            name.resize(number);
        }
    }
    if (name.empty() || name == "." || name == ".." || name == "/") return kFallbackStem;
    return name;
}
