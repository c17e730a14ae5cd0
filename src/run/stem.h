#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "io/reader.h"

/// The name of a catalogue's output folder is catalogue_stem (io/reader.h):
/// "-" -> "stdin", folders and the last extension dropped, a compression
/// suffix dropped first, a split snapshot's file number dropped with .hdf5.

/// Two catalogues whose folders would be the same.
struct StemCollision {
    bool found = false;
    size_t first = 0, second = 0;  // indices into the list, first < second
};

/// The first pair of entries (in list order of the second) with one stem.
StemCollision find_stem_collision(std::span<const std::string> catalogues);
