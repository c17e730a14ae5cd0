#pragma once

#include <string>
#include <string_view>

#include "io/read_status.h"
#include "io/text_source.h"

/// The steps of a read on a TextSource, for values anywhere: over line ends,
/// across refills, longer than the buffer. They keep the buffer at its
/// capacity; `side` holds a value that outgrows it.

/// Passes over the separator before a value: blanks, line ends (so empty and
/// blank lines too) and at most one comma, none before a read's first value.
/// Leaves source.pos at the value's first byte. Ok; EndOfFile when the data
/// ends first; bad_value(kind) for a comma too many (a null value).
ReadStatus skip_to_value(TextSource& source, bool first_value, ValueKind kind);

/// The value text from source.pos up to its end (blank, tab, comma, LF, CR LF
/// or the end of data), which is left unread. The text stays in the buffer,
/// valid until the next refill; only a value that outgrows the whole buffer
/// is collected in `side`.
std::string_view take_value_text(TextSource& source, std::string& side);

/// Discards everything up to and including the next line feed (or to the
/// end of data).
void discard_rest_of_line(TextSource& source);
