#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Which particle types of a Gadget-family snapshot are read, from the types
/// asked for and the snapshot's totals per type (`totals[t]`, t from 0).
///
/// `asked` empty: the stars (type 4) when that type has particles; else the
/// only type that has any. Otherwise the types asked, in increasing order.
/// Throws StarprofileError with `subject` `file` and `place` `place` (where
/// the totals were read): kind Catalogue when no type can be chosen by the
/// default rule or an asked type is not in the snapshot, NoParticles when the
/// snapshot or the types chosen hold no particle.
std::vector<int> chosen_particle_types(const std::vector<int>& asked,
                                       const std::vector<uint64_t>& totals, const std::string& file,
                                       const std::string& place);

/// A name that reads as one part of a split snapshot:
/// <base>.<number><extension>, `number` decimal digits, `extension` empty or
/// one of .hdf5, .h5, .hdf (snap_020.3.hdf5, snap_020.3).
struct SnapshotPart {
    std::string base;       // up to and with the dot before the number
    std::string number;     // the digits as written
    std::string extension;  // "" or ".hdf5", ".h5", ".hdf"
};

/// Whether `path` reads as a part, into `part`; a number alone after a
/// folder's slash (dir/.3) is no part.
bool snapshot_part(const std::string& path, SnapshotPart& part);

/// The files of a split snapshot named by `path` when it is a part of one of
/// `files` files: <base>.<i><extension> for i = 0 .. files-1, numbers written
/// with leading zeros keeping their width. False when `path` is no part.
bool split_snapshot_files(const std::string& path, int64_t files, std::vector<std::string>& names);

/// split_snapshot_files, with each file checked to exist before the next is
/// named, so that a count claimed by a header is never trusted beyond the
/// files there are. False when `path` is no part. The first file that does
/// not exist (or cannot be examined) throws StarprofileError of kind
/// Catalogue with `subject` that file and `detail` saying that `path`'s
/// header field `claim` ("NumFilesPerSnapshot", "NumFiles") gives `files`.
bool existing_snapshot_files(const std::string& path, int64_t files, const std::string& claim,
                             std::vector<std::string>& names);
