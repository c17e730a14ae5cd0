#pragma once

#include <string_view>

/// The program's standard output. Every progress line goes through here, so
/// a failing console (a full disk behind a redirect, a closed pipe) is caught
/// and ends the run instead of being lost silently.

/// Writes `text` to standard output (buffered); a failed write ends the run
/// with report_output_failure.
void console_write(std::string_view text);

/// Flushes standard output; a failure ends the run with report_output_failure.
void console_flush();
