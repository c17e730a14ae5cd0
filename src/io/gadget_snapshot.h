#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/particle_set.h"
#include "io/reader.h"

/// Gadget binary snapshots, formats 1 and 2, read with pread.
///
/// A file is a sequence of Fortran records: a 4-byte length, that many bytes,
/// the same length again. Format 1 holds the blocks HEAD, POS, VEL, ID and
/// MASS in that order (more may follow; they are not read); format 2 puts
/// before each block a record of 8 bytes, a 4-character label ("HEAD",
/// "POS ", "ID  ", "MASS", ...) and a length, and its blocks are found by
/// their labels. HEAD is 256 bytes: Npart[6] (32-bit, this file), Massarr[6]
/// (double), Time, Redshift (double), FlagSfr, FlagFeedback, Nall[6] (32-bit,
/// the snapshot's totals), FlagCooling, NumFiles, then BoxSize, Omega0,
/// OmegaLambda, HubbleParam (double), FlagAge, FlagMetals, NallHW[6] (the
/// totals' upper 32 bits). The byte order is the one in which the first
/// record's length reads 256 (format 1) or 8 (format 2), and may differ from
/// the machine's.
///
/// POS holds 3 values a particle of the file, all types in increasing type
/// order, 32- or 64-bit floats (told by the block's length); ID one 32- or
/// 64-bit integer a particle (an id above 2^63 - 1 keeps its bits and reads
/// as negative); MASS one float or double for each particle of the types
/// whose Massarr is 0, the others having Massarr[type]. Values are widened
/// exactly to doubles.
///
/// A snapshot split over NumFiles files base.0, base.1, ... (the name read as
/// snapshot_parts.h says) is read whole when any one of them is named, files
/// in the order of their numbers and, within a file, types in increasing
/// order. Every file's header and the place and length of every block read
/// are checked before any array is reserved. Types as in ReaderOptions.
/// A single file whose Nall are all 0 (as some initial conditions are
/// written) takes its Npart as the totals; NumFiles 0 counts as 1.
///
/// Failures throw StarprofileError of kind Catalogue with `subject` the file,
/// `place` the block and its byte offset ("POS block at byte 284") and
/// `detail` the problem (a length that does not match the counts, the two
/// lengths of a record that differ, a file that ends inside a record);
/// NoParticles when the chosen types hold no particle; Allocation when an
/// array cannot be had. The header's Time, Redshift, BoxSize and HubbleParam
/// go into report.snapshot (a box of 0: no box).

/// Whether the first bytes of the regular file open at `fd`, `size` bytes
/// long, start a Gadget snapshot: a record length of 256 in either byte
/// order, or of 8 followed by the label HEAD.
bool has_gadget_signature(int fd, uint64_t size);

/// Reads the snapshot that `path` names (or is a part of) into `set` (emptied
/// first). `keep_ids` false: the ID block is found and its length checked
/// (the blocks after it are found by it), but not read; id64 stays empty.
void read_gadget_snapshot(const std::string& path, const std::vector<int>& types, ParticleSet& set,
                          ReadReport& report, bool keep_ids = true);
