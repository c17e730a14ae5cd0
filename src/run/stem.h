#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "io/reader.h"

/// The name of a catalogue's output folder is catalogue_stem (io/reader.h):
/// "-" -> "stdin", folders and the last extension dropped, a compression
/// suffix dropped first, a split snapshot's file number dropped with .hdf5;
/// or a --name template made of it.

/// Two catalogues whose folders would be the same.
struct StemCollision {
    bool found = false;
    size_t first = 0, second = 0;  // indices into the list, first < second
};

/// The first pair of entries (in list order of the second) with one name.
StemCollision find_name_collision(std::span<const std::string> names);

/// find_name_collision of the catalogues' stems.
StemCollision find_stem_collision(std::span<const std::string> catalogues);

/// The folder name of the catalogue at `path`, the `index`-th of the run
/// (from 1), by `name_template`: {stem} is catalogue_stem(path), {parent} the
/// name of the folder that holds the catalogue (for a name without folders,
/// the working directory's; "stdin" for "-"), {index} the index. An empty
/// template is "{stem}". A template with another {field} or an unclosed
/// brace, or a name that comes out empty, absolute, or with a part "." or
/// "..", throws StarprofileError of kind Usage (place "name").
std::string folder_name(std::string_view name_template, const std::string& path, size_t index);
