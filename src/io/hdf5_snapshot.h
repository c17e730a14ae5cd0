#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "io/particle_set.h"
#include "io/reader.h"

/// Gadget-family HDF5 snapshots through the HDF5 C library.
///
/// A snapshot file has a group /Header whose attributes give, per particle
/// type, NumPart_ThisFile, NumPart_Total (with NumPart_Total_HighWord for the
/// upper 32 bits, when present) and MassTable, and NumFilesPerSnapshot
/// (1 when absent). Integer attributes may be stored as any integer type, or
/// as floats holding whole numbers; MassTable as any float or integer type.
/// The particles of type t are in /PartType<t>: Coordinates (n x 3), Masses
/// (n; absent: every particle has MassTable[t], which must then not be 0) and
/// ParticleIDs (n, optional), n = NumPart_ThisFile[t]; coordinates and masses
/// are 32- or 64-bit floats, widened exactly to doubles; ids are integers of
/// up to 64 bits (an unsigned id above 2^63 - 1 keeps its bits in id64, and
/// report.ids_unsigned says to read them as unsigned). The header's units,
/// time, redshift and box go into report.snapshot (snapshot_meta.h).
///
/// Every attribute's dataspace (one value or one list), type (integers of up
/// to 8 bytes, 32- or 64-bit floats) and length is checked before it is read.
/// The library itself decodes the file's structures, and can crash on a
/// damaged one before any check of ours: the snapshot is therefore read in a
/// forked child process (base/process.h), which sends the particles to the
/// caller through a pipe, so that a crash costs only this catalogue. It then
/// fails with `subject` the file and `place` what the library was reading
/// ("/Header", "/PartType4/Coordinates", ...), naming the signal.
///
/// A snapshot split over files base.0.hdf5, base.1.hdf5, ... (NumFilesPerSnapshot
/// of them; .h5 too) is read whole when any one of them is named; each file
/// is checked to exist before any is read (a missing one is named). Particles
/// come file by file in the order of the file numbers and, within a file, type
/// by type in increasing type number. Every header and every dataset's shape
/// and type is checked before any array is reserved; the arrays are then
/// reserved at their final size and filled in blocks of kHdf5BlockRows rows
/// (of the coordinates, a third as many).
/// id64 is filled when every group read has ParticleIDs.
///
/// Failures throw StarprofileError of kind Catalogue with `subject` the file,
/// `place` the group, dataset or attribute, `detail` the problem (with the
/// HDF5 library's reason where it gives one); NoParticles when the chosen
/// types hold no particle.

constexpr uint64_t kHdf5BlockRows = uint64_t{1} << 18;

/// Whether the regular file open at `fd`, `size` bytes long, holds the HDF5
/// signature at byte 0 or at 512, 1024, 2048, ... (after a user block).
bool has_hdf5_signature(int fd, uint64_t size);

/// Reads the snapshot that `path` names (or is a part of) into `set`
/// (emptied first), in a child process. `types` as in ReaderOptions; the
/// arrays are reserved on up to `threads` threads.
void read_hdf5_snapshot(const std::string& path, const std::vector<int>& types, ParticleSet& set,
                        ReadReport& report, Workers threads = 1);

/// Reads, as read_hdf5_snapshot does, only the particles that the file `path`
/// itself holds (NumPart_ThisFile), of the types that reading the whole
/// snapshot chooses (from NumPart_Total), in the order the whole read gives
/// them: the parts of files 0, 1, ... one after another are the whole
/// snapshot's particles in its order, bit for bit. A part may hold no
/// particle (set.count 0). Its header is checked as the whole read checks
/// it; the other files are not opened.
void read_hdf5_snapshot_part(const std::string& path, const std::vector<int>& types,
                             ParticleSet& set, ReadReport& report, Workers threads = 1);

/// The same read in the calling process, with no protection from a crash
/// of the library: for measuring what the child costs.
void read_hdf5_snapshot_in_process(const std::string& path, const std::vector<int>& types,
                                   ParticleSet& set, ReadReport& report, Workers threads = 1);
