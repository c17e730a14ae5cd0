#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

/// A text file being written: created or emptied on open, written through a
/// buffer, every open, write and close checked. Each failure throws the
/// output failure (base/error.h) naming `place`, the file as it was named to
/// open_output_file and the system's text, with its errno.
struct OutputFile {
    int fd = -1;
    std::string name;
    std::string place;
    std::vector<char> buffer;
    size_t used = 0;
    /// When set (>= 0), a failed write cuts the file back to this many bytes
    /// before it is closed, so that it never ends part-way through a line.
    int64_t kept_size = -1;
    /// The temporary name while a replacement (open_replacement_file) is
    /// being written; empty otherwise.
    std::string temporary;
};

/// The path of `name` inside `directory`; an empty directory is the working
/// directory and leaves `name` as it is.
std::string path_in_directory(std::string_view directory, std::string_view name);

/// Opens path_in_directory(directory, name) for writing only (create or
/// empty). When it cannot be opened (for example a directory of that name,
/// or no write permission) nothing is created and the output failure is
/// thrown with the detail "cannot be created: <system text>"
/// (is_creation_failure tells it from a failed write). Throws the
/// allocation failure when the buffer cannot be had.
void open_output_file(OutputFile& file, std::string_view directory, std::string_view name,
                      std::string_view place);

/// True for the output failure of an output file that could not be opened.
bool is_creation_failure(const Error& error);

/// Opens a replacement for path_in_directory(directory, name): the text goes
/// to a temporary file beside it (".<name>.tmp"), which
/// commit_replacement_file puts in its place, so that readers of `name` see
/// either its old text or the whole new one, never a part. Fails as
/// open_output_file does, naming `name`.
void open_replacement_file(OutputFile& file, std::string_view directory, std::string_view name,
                           std::string_view place);

/// Writes what is buffered, has it reach the disk (fsync) and renames the
/// temporary over the file's name. The file stays open for more writes,
/// which then go to the file itself. A failure throws the output failure and
/// removes the temporary, leaving the old file as it was.
void commit_replacement_file(OutputFile& file);

/// Appends `text`; flushes the buffer to the file when it fills.
void write_output(OutputFile& file, std::string_view text);

/// Writes what is buffered to the file now (the file stays open).
void flush_output_file(OutputFile& file);

/// Writes what is buffered and closes the file (a replacement is committed
/// first).
void close_output_file(OutputFile& file);

/// Closes the file without writing what is buffered, when a failure has made
/// it worthless; nothing is reported. A replacement not yet committed is
/// removed. Does nothing for a closed file.
void abandon_output_file(OutputFile& file);
