#pragma once

#include <cstdint>
#include <string_view>

#include "io/read_status.h"
#include "io/record_fast_path.h"
#include "io/text_source.h"
#include "io/value_conversion.h"

/// The list-directed value grammar used for the number answers and for the
/// catalogue records.
///
/// A read begins at the start of a line and takes values one after another;
/// values are separated by blanks or tabs, or by one comma with or without
/// blanks around it; line ends separate values too and empty or blank lines
/// are passed over. After a read's last value the rest of its line is
/// discarded. LF and CR LF line ends; the last line needs no line end. A
/// value ends at a blank, tab, comma or line end: any other byte, a lone CR
/// too, belongs to it (and makes it a bad value).
///
/// Integers: optional sign and decimal digits, in the 32-bit range. Reals:
/// optional sign, digits with or without a point, optional exponent (E, e, D
/// or d with an optionally signed integer, or a sign directly followed by
/// digits: 1.0+3 is 1000), or Inf / Infinity / NaN in any case with optional
/// sign; converted to the nearest double (beyond the range: the signed
/// infinity; below the smallest subnormal: the signed zero).
///
/// Not accepted, and read errors: repeat counts (3*1.0), null values (two
/// commas in a row, or a comma where a read expects its first value) and the
/// slash. A value is never left without one.
///
/// Built in tiers, each with its header: read_status.h (what a read gives),
/// separators.h (which bytes part values), value_grammar.h (which texts are
/// values), value_conversion.h (one value text converted), record_fast_path.h (records and reals
/// read straight from the buffered bytes), general_path.h (reads over line ends, refills and values
/// longer than the buffer), slow_conversion.h (any decimal, normalised).

/// One read: `count` values of the given kinds into `integers` / `reals` in
/// order (integer values go to successive entries of `integers`, real values
/// to successive entries of `reals`). Then the rest of the line is discarded.
/// On a status other than Ok the stream position is unspecified.
ReadStatus read_values(TextSource& source, const ValueKind* kinds, int count, int32_t* integers,
                       double* reals);

/// One catalogue record: an integer and eight reals. Same result as read_values
/// with those nine kinds; a record standing whole on one line in the buffer is
/// read straight from it. `form` carries what the straight reader learnt of
/// the lines from one record of `source` to the next (record_fast_path.h);
/// the form without it starts afresh.
/// Bit k of `needed` asks for reals[k] (scan_record): an entry not asked for
/// may be left unset, its value read and checked all the same.
ReadStatus read_particle_record(TextSource& source, int32_t& id, double reals[8], RecordForm& form,
                                unsigned needed = kAllReals);
ReadStatus read_particle_record(TextSource& source, int32_t& id, double reals[8]);
