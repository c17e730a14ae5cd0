#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/particle_set.h"
#include "io/snapshot_meta.h"

/// Reading the catalogues users hold, for the front ends that name files on
/// their command line (the classic program keeps read_catalogue):
///
///   HDF5 snapshots (Gadget-family layout), recognised by the HDF5 signature
///   at byte 0, 512, 1024, 2048, ... whatever the file's name (hdf5_snapshot.h);
///
///   text catalogues, plain or compressed with gzip, zstd or xz (recognised by
///   their first bytes), from a file, a pipe, a FIFO, /dev/fd/N or standard
///   input, read once from start to end (text_catalogue.h); a plain text in
///   a regular file is read in chunks, twice (read_text_file), which also
///   needs no memory beyond its arrays and buffers.
///
/// Every failure throws StarprofileError (base/error.h): kind Catalogue with
/// `subject` the file, `place` the dataset, attribute or "line N" and
/// `detail` the problem with the offending text; NoParticles when the
/// catalogue holds no particle; Allocation when an array cannot be had.

/// Which columns of a text line hold what, counted from 1; 0: not given.
/// All zero stands for the nine-column layout (id 1, mass 2, x 4, y 5, z 6).
struct ColumnMap {
    int id = 0;
    int mass = 0;
    int x = 0;
    int y = 0;
    int z = 0;
};

/// Particle types of an HDF5 snapshot, and columns of a text catalogue.
struct ReaderOptions {
    /// Empty: the default rule (the stars, type 4, when that type has
    /// particles; else the only type that has any). Otherwise these types,
    /// each once, in any order.
    std::vector<int> types;
    /// All zero: the nine-column layout.
    ColumnMap columns;
    /// The open descriptor that the path "-" stands for, handed over by the
    /// front end (standard input in starprofile-run); -1: "-" names nothing.
    /// It is read, not closed.
    int dash_descriptor = -1;
    /// Threads that read a plain text catalogue in a regular file (in
    /// chunks, text_catalogue.h: the same particles and failures for any
    /// count). Compressed text in a regular file is decoded on a thread of
    /// its own while it is parsed; pipes, "-" and HDF5 are read on one.
    int threads = 1;
    /// False: id64 stays empty, which spares its array. A text catalogue's
    /// ids are still read and checked as ever; a snapshot's are not read
    /// (an HDF5 snapshot's ParticleIDs not even checked, hdf5_snapshot.h).
    bool keep_ids = true;
};

/// What a read found besides the particles, for the front end to tell.
struct ReadReport {
    std::string format;               // "text", "gzip text", "HDF5 snapshot", ...
    std::vector<std::string> files;   // every file read (a split snapshot: each part)
    bool header_passed_over = false;  // text: a header line was passed over
    int64_t header_line = 0;          // its line number, from 1
    std::string header_text;          // the line, cut to kShownTextBytes
    /// One line each, no line end: what the front end may print on stderr
    /// (a header passed over, an option that does not apply to this format).
    std::vector<std::string> notes;
    /// The most bytes held at once in particle arrays and read buffers, and
    /// the bytes of the arrays handed back.
    uint64_t peak_bytes = 0;
    uint64_t final_bytes = 0;
    /// The snapshot's units, time, redshift and box where its header gives
    /// them (snapshot_meta.h); all unset for text.
    SnapshotMeta snapshot;
    /// id64 holds unsigned 64-bit ids, by their bits (an HDF5 snapshot whose
    /// ParticleIDs are all of an unsigned type).
    bool ids_unsigned = false;
};

/// Text quoted in messages is cut to this many bytes.
constexpr size_t kShownTextBytes = 200;

/// `text` cut to kShownTextBytes (not inside a UTF-8 sequence, "..." added
/// when cut), control bytes written as \xNN, in double quotes.
std::string quoted_text(std::string_view text);

/// Reads the catalogue at `path` ("-": options.dash_descriptor) into `set`, which is
/// emptied first: count, mass, x, y, z in catalogue order; id64 when the
/// catalogue has ids (an id column, or ParticleIDs in every group read);
/// id, aux1..aux4 and luminosity empty. On failure `set` is left empty.
/// `types` applies to HDF5 snapshots and `columns` to text; the other is
/// passed over with a note.
void read_any_catalogue(const std::string& path, const ReaderOptions& options, ParticleSet& set,
                        ReadReport& report);

/// Whether `path` names a regular file that holds an HDF5 or a Gadget binary
/// snapshot (by its first bytes, as read_any_catalogue tells them); false
/// for anything that cannot be opened or read.
bool is_snapshot_file(const std::string& path);

/// "2,3" -> {2, 3}: particle types 0 to 63, each once, separated by commas.
/// A bad list throws StarprofileError of kind Usage naming the offending text.
std::vector<int> parse_types_option(std::string_view text);

/// "mass=2,x=4,y=5,z=6[,id=1]": each of mass, x, y, z once (id optional),
/// columns from 1, no two the same. A bad map throws kind Usage.
ColumnMap parse_columns_option(std::string_view text);

/// The name a catalogue's results go under: the file name without its folders
/// and its last extension, a compression suffix (.gz, .zst, .xz, .bz2, .lz4,
/// .Z) taken off first (snap.dat.gz -> snap). A split HDF5 snapshot's part (a
/// name ending in .<digits>.hdf5, .<digits>.h5 or .<digits>.hdf) loses its
/// file number too (snap_020.3.hdf5 -> snap_020). "-" -> "stdin". A leading
/// dot starts no extension (".dat" stays); a name that leaves nothing usable
/// ("", ".", "..") is "catalogue".
std::string catalogue_stem(const std::string& path);
