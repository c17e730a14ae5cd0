#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

/// The name of a catalogue's output folder, from its path as given:
///   "-" (standard input)                 -> "stdin"
///   folders dropped                      "runs/a/snap.dat" -> "snap"
///   a compression suffix dropped first   "snap.dat.gz" -> "snap"
///     (.gz, .bz2, .xz, .zst, .lz4, .Z)
///   the last extension dropped           "snap.v2.dat" -> "snap.v2"
///     (a leading dot starts no extension: ".cat" stays ".cat")
///   a file number of a snapshot split over files dropped with it
///     "snap_099.3.hdf5" -> "snap_099" (after .hdf5, .h5 or .hdf)
/// A name that would leave nothing usable ("", ".", "..") is "catalogue".
/// A new kind of input adds its rule here.
std::string catalogue_stem(std::string_view path);

/// Two catalogues whose folders would be the same.
struct StemCollision {
    bool found = false;
    size_t first = 0, second = 0;  // indices into the list, first < second
};

/// The first pair of entries (in list order of the second) with one stem.
StemCollision find_stem_collision(std::span<const std::string> catalogues);
