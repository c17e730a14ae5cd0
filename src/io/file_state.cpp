/*
 * Takes a file's device, inode, size and modification time from an open descriptor and compares
 * two such records field by field. A reader keeps the first record and hands it back later to
 * learn whether the file stayed the same.
 */
#include "io/file_state.h"

#include <sys/stat.h>

#include <utility>

#include "base/error.h"

bool file_state_of(int fd, FileState& state) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    state.device = static_cast<uint64_t>(st.st_dev);
    state.inode = static_cast<uint64_t>(st.st_ino);
    state.size = static_cast<int64_t>(st.st_size);
    state.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    state.modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

bool same_file_state(const FileState& a, const FileState& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_seconds == b.modified_seconds &&
           a.modified_nanoseconds == b.modified_nanoseconds;
}

// A failing fstat counts as changed: the comparison is then skipped and the result is false.
bool file_unchanged(int fd, const FileState& state) {
    FileState now;
    return file_state_of(fd, now) && same_file_state(now, state);
}

void fail_catalogue_changed(const std::string& subject) {
    Error e;
    e.kind = ErrorKind::CatalogueChanged;
    e.subject = subject;
    e.detail =
        "the catalogue changed while it was read (it was replaced, rewritten, or grew or "
        "shrank); nothing was analysed";
    throw_error(std::move(e));
}
