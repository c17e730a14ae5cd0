#pragma once

#include <string>
#include <string_view>
#include <vector>

/// A text file being written: created or emptied on open, written through a
/// buffer, every write and the close checked. A failed write or close ends
/// the run with report_output_failure naming `place` and the file.
struct OutputFile {
    int fd = -1;
    std::string name;
    std::string place;
    std::vector<char> buffer;
    size_t used = 0;
};

/// Opens `name` in the working directory for writing only (create or empty).
/// Returns false, with nothing created, when it cannot be opened (for example
/// a directory of that name, or no write permission).
bool open_output_file(OutputFile& file, std::string_view name, std::string_view place);

/// Appends `text`; flushes the buffer to the file when it fills.
void write_output(OutputFile& file, std::string_view text);

/// Writes what is buffered and closes the file.
void close_output_file(OutputFile& file);
