#pragma once

#include <string>
#include <string_view>
#include <vector>

/// A text file being written: created or emptied on open, written through a
/// buffer, every write and the close checked. A failed write or close throws
/// the output failure (base/error.h) naming `place` and the file as it was
/// named to open_output_file.
struct OutputFile {
    int fd = -1;
    std::string name;
    std::string place;
    std::vector<char> buffer;
    size_t used = 0;
};

/// The path of `name` inside `directory`; an empty directory is the working
/// directory and leaves `name` as it is.
std::string path_in_directory(std::string_view directory, std::string_view name);

/// Opens path_in_directory(directory, name) for writing only (create or
/// empty). Returns false, with nothing created, when it cannot be opened (for
/// example a directory of that name, or no write permission). Throws the
/// allocation failure when the buffer cannot be had.
bool open_output_file(OutputFile& file, std::string_view directory, std::string_view name,
                      std::string_view place);

/// Appends `text`; flushes the buffer to the file when it fills.
void write_output(OutputFile& file, std::string_view text);

/// Writes what is buffered to the file now (the file stays open).
void flush_output_file(OutputFile& file);

/// Writes what is buffered and closes the file.
void close_output_file(OutputFile& file);

/// Closes the file without writing what is buffered, when a failure has made
/// it worthless; nothing is reported. Does nothing for a closed file.
void abandon_output_file(OutputFile& file);
