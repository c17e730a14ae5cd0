#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/file_state.h"
#include "io/particle_set.h"

/// The nine-column catalogue read in two passes: a count of its lines, the
/// arrays reserved at that size, then one record a particle. Every failure
/// throws StarprofileError (base/error.h) with `subject` the path:
///   NoParticles       the file cannot be opened (error_number: the errno of
///                     the open), or holds no counted line (error_number 0)
///   CannotOpen        the second open fails (error_number: its errno)
///   BadRecord         record `record` (from 1) is not nine values
///   TooManyParticles  more counted lines than the count limit
///   NotRegularFile    a pipe, FIFO, socket or device with data: a file read
///                     twice must be a regular file (an empty device, such as
///                     /dev/null, is NoParticles)
///   CatalogueChanged  the file was replaced, grew, shrank or was rewritten
///                     between or during the passes (its device, inode, size
///                     or modification time differ)
///   Allocation        an array or the read buffer cannot be reserved

/// The path opened for `input_filename`: the 256-character field without its
/// trailing blanks (leading blanks stay).
std::string catalogue_path(std::string_view input_filename);

/// Number of counted lines: a line counts when its first 1024 characters hold
/// a character other than a space (a tab counts; the CR of a CR LF line end is
/// not a character of the line). 0 when the file cannot be opened. More lines
/// than `limit` throws TooManyParticles; a file that is not regular throws
/// NotRegularFile unless it gives no byte at all. `state`, when given,
/// receives the state of the file as it was opened; `open_error`, when given,
/// the errno of a failed open (0 when the file opened).
int64_t count_particle_lines_up_to(std::string_view input_filename, int64_t limit,
                                   size_t buffer_bytes, FileState* state = nullptr,
                                   int* open_error = nullptr);

/// count_particle_lines_up_to with the 32-bit limit and the usual buffer.
int64_t count_particle_lines(std::string_view input_filename);

/// Which columns of a record the reader stores: all nine, or the four an
/// analysis reads (mass, x, y, z). Either way every value of every record is
/// read and checked alike, with the same failures; the ids and the four
/// unused reals of Analysed are only not kept (their arrays stay empty).
enum class KeptColumns : uint8_t { All, Analysed };

/// Sets set.count and reserves the kept catalogue arrays at `count` entries
/// (count >= 0).
void reserve_particle_arrays(ParticleSet& set, int64_t count, KeptColumns kept = KeptColumns::All);

/// Opens the file again and reads set.count records into the kept arrays
/// (already reserved at set.count entries); whatever follows the last of them
/// is not read. With `expected` given, the file must still be in that state
/// when opened and after the last record (CatalogueChanged).
void read_particles(std::string_view input_filename, ParticleSet& set,
                    const FileState* expected = nullptr, KeptColumns kept = KeptColumns::All);

/// Counts, reserves and reads, checking that the file stays the same.
void read_catalogue(std::string_view input_filename, ParticleSet& set,
                    KeptColumns kept = KeptColumns::All);

/// read_catalogue keeping the analysed columns alone: the classic program's
/// reader, whose stages read nothing else.
void read_catalogue_for_analysis(std::string_view input_filename, ParticleSet& set);

/// read_catalogue on up to `threads` threads: the same particles, bit for
/// bit, and the same failures. A regular file is split at line starts into
/// chunks; the threads count each chunk's lines, then read its records into
/// its slice of the arrays. That holds only where each chunk's records end
/// where the chunk does (a record runs over lines when a line holds fewer
/// than nine values); where one does not, where a record fails, the file
/// changes or is no regular file, read_catalogue reads it again and its
/// particles or its failure stand.
void read_catalogue_on_threads(std::string_view input_filename, int threads, ParticleSet& set);

/// The threads' read alone: true when `set` holds read_catalogue's particles;
/// false (`set` empty) where only read_catalogue can say what the file holds.
bool try_read_catalogue_on_threads(std::string_view input_filename, int threads, ParticleSet& set);
