#pragma once

#include <string>
#include <string_view>

#include "base/process.h"

/// What the generated Python scripts of starprofile-run share: how a text
/// reaches their source, how they are written and how they are run.

/// A Python expression for `text`: its bytes as hexadecimal UTF-8, decoded
/// with replacement, so that no byte of it (a quote, a newline, a byte that
/// is not UTF-8) can reach the Python syntax.
std::string python_text(std::string_view text);

/// Writes `text` as the file `name` in `directory` (empty: the working
/// directory). The output failure (base/error.h), naming `place`, when it
/// cannot be created, written or closed.
void write_script_file(std::string_view directory, std::string_view name, std::string_view text,
                       const char* place);

/// Runs `interpreter script` (the interpreter looked up on PATH when it holds
/// no '/') in `directory` without a shell and waits for it; its output goes
/// to standard error when output_to_stderr. The outcome is the caller's to
/// judge (run_child).
ChildOutcome run_python_script(std::string_view interpreter, std::string_view directory,
                               std::string_view script, bool output_to_stderr);
