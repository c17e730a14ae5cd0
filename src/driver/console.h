#pragma once

#include <string_view>

/// The classic program's standard output. Every progress line goes through
/// here, so a failing console (a full disk behind a redirect, a closed pipe)
/// is caught and ends the run instead of being lost silently.

/// Writes `text` (whole lines) to standard output and passes it on at once,
/// so that each line stands in a redirected file as soon as it is complete;
/// a failed write ends the run with report_output_failure.
void console_write(std::string_view text);

/// Flushes standard output; a failure ends the run with report_output_failure.
void console_flush();

/// The last word on the console before a run ends with status 0: flushes
/// standard output and closes a copy of its descriptor, since some file
/// systems report a lost write only when a descriptor of the file is closed.
/// A failure ends the run with report_output_failure. Standard output stays
/// open.
void console_finish();
