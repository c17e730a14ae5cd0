#include "io/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "io/byte_source.h"
#include "io/free_format_input.h"
#include "io/line_cursor.h"
#include "io/text_catalogue.h"
#include "io/text_source.h"

namespace {

// Only this many characters of a line are looked at when counting; a line
// whose first non-space character stands further right does not count.
constexpr size_t kCountedColumns = 1024;

[[noreturn]] void fail(ErrorKind kind, std::string_view input_filename, std::string detail,
                       int error_number = 0) {
    Error e;
    e.kind = kind;
    e.error_number = error_number;
    e.subject = catalogue_path(input_filename);
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

// How the opened catalogue may be read: twice (a regular file), not at all
// (something that gives no data, such as /dev/null or a directory), or not as
// a catalogue (a pipe, FIFO, socket or device with data, which a second pass
// could not read again).
enum class Readability : uint8_t { Regular, Empty, OnlyOnce };

// Opens without waiting: a FIFO without a writer would block the open, and
// one with a writer would block the second pass for ever. A regular file is
// then read with ordinary blocking reads. Returns 0 when the file is open
// (`fd` then set, for a regular file only), otherwise the errno of the
// failed open.
int open_catalogue(std::string_view input_filename, int& fd, Readability& readability,
                   FileState& state) {
    fd = -1;
    const std::string path = catalogue_path(input_filename);
    // A NUL would cut the path short and open some other file.
    if (path.find('\0') != std::string::npos) return ENOENT;
    int opened;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    struct stat st {};
    if (::fstat(opened, &st) != 0 || !file_state_of(opened, state)) {
        const int error_number = errno;
        ::close(opened);
        return error_number;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        readability = Readability::OnlyOnce;
    } else if (S_ISREG(st.st_mode)) {
        readability = Readability::Regular;
    } else {
        // A device or a directory: whatever gives no byte is an empty file.
        char probe;
        const ssize_t got = ::read(opened, &probe, 1);
        readability =
            got > 0 || (got < 0 && errno == EAGAIN) ? Readability::OnlyOnce : Readability::Empty;
    }
    if (readability != Readability::Regular) {
        ::close(opened);
        return 0;
    }
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0) ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    return 0;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Counts the lines of `bytes` from their start, which is the start of a
// line, by the counting rule, up to `limit` (TooManyParticles beyond it).
// The line cursor keeps at least kVerbatimLineBytes of a line as they are,
// more than the columns looked at.
int64_t count_lines(ByteSource& bytes, const std::string& path, int64_t limit) {
    static_assert(kCountedColumns <= kVerbatimLineBytes);
    LineCursor cursor;
    start_lines(cursor, bytes, 0, kVerbatimLineBytes);
    Line line;
    int64_t counted = 0;
    while (next_line(cursor, line)) {
        const char* p = line.begin;
        const char* const looked =
            line.begin + std::min(static_cast<size_t>(line.end - line.begin), kCountedColumns);
        while (p < looked && *p == ' ') ++p;
        if (p == looked) continue;
        if (++counted > limit) {
            Error e;
            e.kind = ErrorKind::TooManyParticles;
            e.place = "count_particle_lines";
            e.subject = path;
            e.detail = "more than " + std::to_string(limit) +
                       " particle lines; the particle count is a 32-bit integer";
            throw_error(std::move(e));
        }
    }
    return counted;
}

// How far read_records came: the records read, and the status of the one
// after them (Ok when all were read).
struct RecordsRead {
    int64_t records = 0;
    ReadStatus status = ReadStatus::Ok;
};

// Reads set.count records into the kept arrays. The values of the columns
// not kept are read and checked as the others, then dropped.
template <KeptColumns kKept>
RecordsRead read_records(TextSource& source, ParticleSet& set) {
    const int64_t count = set.count;
    double* const mass = set.mass.data();
    double* const x = set.x.data();
    double* const y = set.y.data();
    double* const z = set.z.data();
    // The reals kept: mass, x, y, z (the first, third, fourth and fifth).
    constexpr unsigned kNeeded = kKept == KeptColumns::All ? kAllReals : 0b11101u;
    RecordForm form;
    for (int64_t i = 0; i < count; ++i) {
        int32_t id = 0;
        double reals[8];
        const ReadStatus status = read_particle_record(source, id, reals, form, kNeeded);
        if (status != ReadStatus::Ok) return {i, status};
        mass[i] = reals[0];
        x[i] = reals[2];
        y[i] = reals[3];
        z[i] = reals[4];
        if constexpr (kKept == KeptColumns::All) {
            const auto at = static_cast<size_t>(i);
            set.id[at] = id;
            set.aux1[at] = reals[1];
            set.aux2[at] = reals[5];
            set.aux3[at] = reals[6];
            set.aux4[at] = reals[7];
        }
    }
    return {count, ReadStatus::Ok};
}

}  // namespace

std::string catalogue_path(std::string_view input_filename) {
    const size_t last = input_filename.find_last_not_of(' ');
    if (last == std::string_view::npos) return std::string();
    return std::string(input_filename.substr(0, last + 1));
}

int64_t count_particle_lines_up_to(std::string_view input_filename, int64_t limit,
                                   size_t buffer_bytes, FileState* state, int* open_error) {
    Readability readability = Readability::Regular;
    FileState opened;
    int fd = -1;
    const int error_number = open_catalogue(input_filename, fd, readability, opened);
    const FdCloser closer{fd};
    if (open_error != nullptr) *open_error = error_number;
    if (error_number != 0) return 0;
    if (readability == Readability::Empty) return 0;
    if (readability == Readability::OnlyOnce) {
        fail(ErrorKind::NotRegularFile, input_filename,
             "not a regular file; the catalogue is read twice, so it must be a regular file");
    }
    if (state != nullptr) *state = opened;
    const std::string path = catalogue_path(input_filename);
    ByteSource bytes;
    open_descriptor_source(bytes, fd, buffer_bytes, path, kTextSourceBufferPlace);
    // A read error ends the count like the end of the file.
    return count_lines(bytes, path, limit);
}

int64_t count_particle_lines(std::string_view input_filename) {
    return count_particle_lines_up_to(input_filename, std::numeric_limits<int32_t>::max(),
                                      kTextSourceBufferBytes);
}

void read_particles(std::string_view input_filename, ParticleSet& set, const FileState* expected,
                    KeptColumns kept) {
    Readability readability = Readability::Regular;
    FileState opened;
    int fd = -1;
    const int error_number = open_catalogue(input_filename, fd, readability, opened);
    if (error_number != 0 || readability != Readability::Regular) {
        if (expected != nullptr && readability != Readability::Regular) {
            fail(ErrorKind::CatalogueChanged, input_filename,
                 "the catalogue was replaced by something that is not a regular file while it "
                 "was read");
        }
        fail(ErrorKind::CannotOpen, input_filename, "cannot be opened a second time", error_number);
    }
    TextSource source;
    try {
        attach_text_source(source, fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    source.owns_fd = true;
    auto changed = [&] {
        close_text_source(source);
        fail_catalogue_changed(catalogue_path(input_filename));
    };
    if (expected != nullptr && !same_file_state(opened, *expected)) changed();

    const RecordsRead read = kept == KeptColumns::All
                                 ? read_records<KeptColumns::All>(source, set)
                                 : read_records<KeptColumns::Analysed>(source, set);
    if (read.status != ReadStatus::Ok) {
        close_text_source(source);
        Error e;
        e.kind = ErrorKind::BadRecord;
        e.subject = catalogue_path(input_filename);
        e.record = read.records + 1;
        e.detail = std::string(read_status_text(read.status));
        throw_error(std::move(e));
    }
    // Only the file's state tells a change: the two passes read lines by
    // different rules (a line the count passes over may hold a record), so
    // records after the last one read are no sign of one.
    if (expected != nullptr && !file_unchanged(source.bytes.fd, *expected)) changed();
    close_text_source(source);
}

void reserve_particle_arrays(ParticleSet& set, int64_t count, KeptColumns kept) {
    const size_t n = static_cast<size_t>(count);
    const bool all = kept == KeptColumns::All;
    set.count = count;
    if (all) set.id = reserve_integers(n, "read_catalogue (id)");
    set.mass = reserve_reals(n, "read_catalogue (mass)");
    if (all) set.aux1 = reserve_reals(n, "read_catalogue (aux1)");
    set.x = reserve_reals(n, "read_catalogue (x)");
    set.y = reserve_reals(n, "read_catalogue (y)");
    set.z = reserve_reals(n, "read_catalogue (z)");
    if (all) {
        set.aux2 = reserve_reals(n, "read_catalogue (aux2)");
        set.aux3 = reserve_reals(n, "read_catalogue (aux3)");
        set.aux4 = reserve_reals(n, "read_catalogue (aux4)");
    }
}

void read_catalogue_for_analysis(std::string_view input_filename, ParticleSet& set) {
    read_catalogue(input_filename, set, KeptColumns::Analysed);
}

void read_catalogue(std::string_view input_filename, ParticleSet& set, KeptColumns kept) {
    FileState state;
    int open_error = 0;
    const int64_t count =
        count_particle_lines_up_to(input_filename, std::numeric_limits<int32_t>::max(),
                                   kTextSourceBufferBytes, &state, &open_error);
    if (count == 0) fail(ErrorKind::NoParticles, input_filename, "no particles read", open_error);
    reserve_particle_arrays(set, count, kept);
    read_particles(input_filename, set, &state, kept);
}

namespace {

// A chunk of the file for one thread: the lines that start in [begin, end).
struct LineChunk {
    uint64_t begin = 0, end = 0;
    int64_t lines = 0;  // counted lines
    int64_t first = 0;  // the index of its first record
};

// The start of the first line that starts at or after `at` (`size` when none
// does).
uint64_t line_start_from(int fd, uint64_t at, uint64_t size, const std::string& subject) {
    if (at == 0) return 0;
    char block[4096];
    for (uint64_t offset = at - 1; offset < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, size - offset));
        const size_t got = read_file_at(fd, offset, block, want, subject);
        if (got == 0) break;
        if (const void* lf = std::memchr(block, '\n', got)) {
            return offset + static_cast<uint64_t>(static_cast<const char*>(lf) - block) + 1;
        }
        offset += got;
    }
    return size;
}

std::vector<LineChunk> line_chunks(int fd, uint64_t size, int threads, const std::string& subject) {
    std::vector<uint64_t> starts;
    for (const uint64_t at : text_chunk_starts(size, threads, kMinTextChunkBytes)) {
        const uint64_t start = line_start_from(fd, at, size, subject);
        if (start < size && (starts.empty() || start > starts.back())) starts.push_back(start);
    }
    std::vector<LineChunk> chunks(starts.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].begin = starts[c];
        chunks[c].end = c + 1 < starts.size() ? starts[c + 1] : size;
    }
    return chunks;
}

// reserve_particle_arrays, the pages of the reals first touched on the
// threads (the kernel zeroes a page on the thread that touches it first).
void reserve_arrays_on_threads(ParticleSet& set, int64_t count, int threads) {
    const auto n = static_cast<size_t>(count);
    set.count = count;
    set.id = reserve_integers(n, "read_catalogue (id)");
    const RealArray reals[] = {
        {&set.mass, "read_catalogue (mass)"}, {&set.aux1, "read_catalogue (aux1)"},
        {&set.x, "read_catalogue (x)"},       {&set.y, "read_catalogue (y)"},
        {&set.z, "read_catalogue (z)"},       {&set.aux2, "read_catalogue (aux2)"},
        {&set.aux3, "read_catalogue (aux3)"}, {&set.aux4, "read_catalogue (aux4)"}};
    reserve_reals_together(reals, n, threads);
}

// Thrown where the threads' reading cannot be the one-pass reading's.
struct NotAsOnePass {};

// The chunk's `lines` records into the arrays from `first` on; each chunk but
// the last must end where its last record does.
void read_chunk_records(int fd, const LineChunk& chunk, bool last, ParticleSet& set) {
    TextSource source;
    attach_text_range(source, fd, chunk.begin, chunk.end, kTextChunkBufferBytes);
    RecordForm form;
    for (int64_t r = 0; r < chunk.lines; ++r) {
        const auto i = static_cast<size_t>(chunk.first + r);
        double reals[8];
        if (read_particle_record(source, set.id[i], reals, form) != ReadStatus::Ok) {
            throw NotAsOnePass{};
        }
        set.mass[i] = reals[0];
        set.aux1[i] = reals[1];
        set.x[i] = reals[2];
        set.y[i] = reals[3];
        set.z[i] = reals[4];
        set.aux2[i] = reals[5];
        set.aux3[i] = reals[6];
        set.aux4[i] = reals[7];
    }
    if (!last && (source.pos != source.end || source.bytes.offset != chunk.end))
        throw NotAsOnePass{};
}

// The whole read on threads; false where it cannot stand for read_catalogue's.
bool read_on_threads(const std::string& path, int threads, ParticleSet& set) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // Anything but a regular file is left unopened here: a writer waiting at
    // a FIFO would take this open for its reader's.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    int fd = -1;
    Readability readability = Readability::Regular;
    FileState state;
    const int error_number = open_catalogue(path, fd, readability, state);
    const FdCloser closer{fd};
    if (error_number != 0 || readability != Readability::Regular) return false;
    const auto size = static_cast<uint64_t>(state.size);
    std::vector<LineChunk> chunks = line_chunks(fd, size, threads, path);
    parallel_tasks(chunks.size(), threads, [&](size_t c) {
        ByteSource bytes;
        open_file_range(bytes, fd, chunks[c].begin, chunks[c].end, kTextChunkBufferBytes, path);
        chunks[c].lines = count_lines(bytes, path, std::numeric_limits<int32_t>::max());
    });
    int64_t count = 0;
    for (LineChunk& chunk : chunks) {
        chunk.first = count;
        count += chunk.lines;
    }
    if (count == 0 || count > std::numeric_limits<int32_t>::max()) return false;
    reserve_arrays_on_threads(set, count, threads);
    try {
        parallel_tasks(chunks.size(), threads, [&](size_t c) {
            read_chunk_records(fd, chunks[c], c + 1 == chunks.size(), set);
        });
    } catch (const NotAsOnePass&) {
        return false;
    }
    return file_unchanged(fd, state);
}

}  // namespace

bool try_read_catalogue_on_threads(std::string_view input_filename, int threads, ParticleSet& set) {
    set = ParticleSet{};
    try {
        if (read_on_threads(catalogue_path(input_filename), threads, set)) return true;
    } catch (const StarprofileError&) {
        // read_catalogue says what fails, as it says it.
    }
    set = ParticleSet{};
    return false;
}

void read_catalogue_on_threads(std::string_view input_filename, int threads, ParticleSet& set) {
    if (threads > 1 && try_read_catalogue_on_threads(input_filename, threads, set)) return;
    read_catalogue(input_filename, set);
}
