#pragma once

#include <string>

#include "io/particle_set.h"
#include "io/reader.h"

/// The one place where starprofile-run reads a catalogue named on its command
/// line: read_any_catalogue (io/reader.h), so any text catalogue (plain or
/// compressed, from a file, a pipe or standard input, "-") or HDF5 snapshot.
/// Throws StarprofileError as read_any_catalogue does; `report` receives the
/// notes (a header passed over, an option that does not apply).
void read_input_catalogue(const std::string& path, const ReaderOptions& options, ParticleSet& set,
                          ReadReport& report);
