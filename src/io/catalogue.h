#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/particle_set.h"

/// The path opened for `input_filename`: the 256-character field without its
/// trailing blanks (leading blanks stay).
std::string catalogue_path(std::string_view input_filename);

/// Number of counted lines: a line counts when its first 1024 characters hold
/// a character other than a space (a tab counts; the CR of a CR LF line end is
/// not a character of the line). 0 when the file cannot be opened. More lines
/// than a 32-bit count holds ends the run (report_too_many_particles).
int32_t count_particle_lines(std::string_view input_filename);

/// count_particle_lines with the largest count allowed (report_too_many_particles
/// beyond it) and the buffer size as parameters.
int32_t count_particle_lines_up_to(std::string_view input_filename, int32_t limit,
                                   size_t buffer_bytes);

/// Sets set.count and reserves the nine catalogue arrays at `count` entries
/// (count >= 0), or ends the run with the allocation message naming the array.
void reserve_particle_arrays(ParticleSet& set, int32_t count);

/// Opens the file again and reads set.count records into the nine arrays
/// (already reserved at set.count entries). Prints "Cannot open " + name or
/// "Error reading line" + record number and stops the run on failure.
void read_particles(std::string_view input_filename, ParticleSet& set);

/// Counts, reserves, reads and prints " Read <count> particles"; or prints one
/// of the three messages and stops the run.
void read_catalogue(std::string_view input_filename, ParticleSet& set);
