#pragma once

#include <cstdint>

/// What identifies one state of a file: a different file (device, inode),
/// size or modification time is a different catalogue. The one check, for
/// every reader that reads a file twice or in parts, that the file stayed
/// as it was: nothing is inferred from what the passes read.
struct FileState {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified_seconds = 0, modified_nanoseconds = 0;
};

/// The state of the open file `fd`; false (state untouched) when fstat fails.
bool file_state_of(int fd, FileState& state);

bool same_file_state(const FileState& a, const FileState& b);

/// True when `fd` can still be examined and is in `state`.
bool file_unchanged(int fd, const FileState& state);

#include <string>

/// Throws CatalogueChanged for `subject`: the file was replaced, rewritten,
/// grew or shrank while it was read; nothing read from it counts.
[[noreturn]] void fail_catalogue_changed(const std::string& subject);
