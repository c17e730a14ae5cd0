/*
 * Reads positions, masses and, when asked, ids of chosen particle types from a Gadget snapshot of
 * one or several files into a ParticleSet. The work takes two passes. The first plans each file:
 * it finds the format and byte order, parses the header and locates the POS, ID and MASS blocks.
 * The second opens the files again and converts the values chunk by chunk. Between the passes the
 * header counts are checked against the totals, so the arrays are reserved once at their final
 * size. A FilePlan carries what the first pass learnt to the second.
 */
#include "io/gadget_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/arrays.h"
#include "base/error.h"
#include "io/byte_source.h"
#include "io/snapshot_parts.h"

namespace {

constexpr int kTypes = 6;
constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kLabelBytes = 8;
constexpr uint64_t kMarkerBytes = 4;
// Bytes of a block converted at a time.
constexpr size_t kChunkBytes = size_t{1} << 20;

[[noreturn]] void fail(const std::string& file, std::string place, std::string detail) {
    throw_catalogue_failure(file, std::move(place), std::move(detail));
}

std::string at_byte(const std::string& block, uint64_t offset) {
    return block + " at byte " + std::to_string(offset);
}

// Seventeen significant digits tell any two finite doubles apart, and the longest such text has 24
// characters, so the 40 bytes suffice.
std::string real_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

uint32_t swapped32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swapped64(uint64_t v) { return __builtin_bswap64(v); }

// An open snapshot file, closed when it goes out of scope.
struct Source {
    std::string name;
    int fd = -1;
    uint64_t size = 0;
    bool swapped = false;  // its byte order is not the machine's
    Source() = default;
    // Copying is barred because two owners would close the same descriptor twice.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
};

void open_source(Source& s, const std::string& name) {
    s.name = name;
    // A signal can interrupt open before it gives a descriptor; the loop then tries again, while
    // any other error is reported.
    do {
        s.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (s.fd < 0 && errno == EINTR);
    if (s.fd < 0) throw_catalogue_system_failure(name, "cannot be opened", errno);
    struct stat st {};
    // The descriptor is already stored in s, so a failure thrown from here still closes it when
    // the caller's Source is destroyed.
    if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(name, "", "is not a regular file; a Gadget snapshot is read from files");
    }
    // Taken once at opening; record_at checks the bounds of each record against this value.
    s.size = static_cast<uint64_t>(st.st_size);
}

// `bytes` bytes at `offset`; a file that ends before them is named.
void read_bytes(const Source& s, uint64_t offset, size_t bytes, void* out,
                const std::string& place) {
    int error_number = 0;
    const size_t done = pread_full(s.fd, offset, out, bytes, error_number);
    if (error_number != 0) {
        fail(s.name, place, std::string("cannot be read: ") + std::strerror(error_number));
    }
    // No error was reported, so too few bytes mean the end of the file. Callers ask just for bytes
    // that lay within the size found during planning, hence the wording of the message.
    if (done < bytes) {
        fail(s.name, place,
             "the file ends at byte " + std::to_string(offset + done) +
                 "; it was shortened while it was read");
    }
}

uint32_t word32(const Source& s, const unsigned char* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return s.swapped ? swapped32(v) : v;
}

double real64(const Source& s, const unsigned char* bytes) {
    uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    // The swap happens while the bits are still an integer: the unswapped pattern taken as a
    // double might be a NaN, whose bits need not survive a copy.
    if (s.swapped) bits = swapped64(bits);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double real32(const Source& s, const unsigned char* bytes) {
    uint32_t bits = word32(s, bytes);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Widening a float to a double is exact, so 4-byte values lose no precision.
    return static_cast<double>(v);
}

// One Fortran record: its data from `data`, `bytes` long; the next record
// starts at `next`.
struct Record {
    // The offset is that of the leading length. A record at 0 that holds 256 bytes has its data at
    // 4 and its next record at 264, after the trailing length.
    uint64_t offset = 0, data = 0, bytes = 0, next = 0;
};

// Checks the framing of one record without reading its data: the leading length must fit in the
// file, and the trailing length must repeat it. Walking the file relies on this, because a wrong
// length would send the caller to a place where no record starts.
Record record_at(const Source& s, uint64_t offset, const std::string& block) {
    const std::string place = at_byte(block, offset);
    if (offset + kMarkerBytes > s.size) {
        fail(s.name, place,
             "the file ends at byte " + std::to_string(s.size) + ", inside the record's length");
    }
    unsigned char marker[kMarkerBytes];
    read_bytes(s, offset, sizeof marker, marker, place);
    Record r;
    r.offset = offset;
    r.bytes = word32(s, marker);
    r.data = offset + kMarkerBytes;
    // The sum is in 64 bits and the length is at most 2^32 - 1, so it does not wrap for an offset
    // within a file.
    r.next = r.data + r.bytes + kMarkerBytes;
    // For the last record of a file next equals the size, which is allowed.
    if (r.next > s.size) {
        fail(s.name, place,
             "the record's length gives " + std::to_string(r.bytes) +
                 " bytes, but the file ends at byte " + std::to_string(s.size));
    }
    read_bytes(s, r.data + r.bytes, sizeof marker, marker, place);
    const uint32_t end = word32(s, marker);
    if (end != r.bytes) {
        fail(s.name, place,
             "the record's lengths differ: " + std::to_string(r.bytes) + " before, " +
                 std::to_string(end) + " after (at byte " + std::to_string(r.data + r.bytes) + ")");
    }
    return r;
}

// The npart counts are those of this file alone, nall those of the whole snapshot. A massarr entry
// of 0 means that the type's masses stand one by one in the MASS block; any other value is the
// mass of each particle of the type.
struct Header {
    std::array<uint64_t, kTypes> npart{};
    std::array<double, kTypes> massarr{};
    double time = 0.0, redshift = 0.0;
    std::array<uint64_t, kTypes> nall{};
    int64_t files = 1;
    double box = 0.0, omega0 = 0.0, omega_lambda = 0.0, hubble = 0.0;
};

// Byte offsets of the fields in the 256 bytes.
constexpr size_t kNpartAt = 0, kMassarrAt = 24, kTimeAt = 72, kRedshiftAt = 80, kNallAt = 96,
                 kNumFilesAt = 124, kBoxAt = 128, kHubbleAt = 152, kNallHighAt = 168;

// Reads 256 bytes from the record's data, so the record must hold that many; both plan functions
// check its length before they call this.
Header parse_header(const Source& s, const Record& r) {
    unsigned char bytes[kHeaderBytes];
    const std::string place = at_byte("HEAD block", r.offset);
    read_bytes(s, r.data, sizeof bytes, bytes, place);
    Header h;
    for (size_t t = 0; t < kTypes; ++t) {
        h.npart[t] = word32(s, bytes + kNpartAt + 4 * t);
        h.massarr[t] = real64(s, bytes + kMassarrAt + 8 * t);
        // The total is stored as two 32-bit words: a low word of 5 and a high word of 1 give
        // 4294967301. The high word is widened before the shift, since shifting a 32-bit value by
        // 32 is undefined.
        h.nall[t] = word32(s, bytes + kNallAt + 4 * t) +
                    (uint64_t{word32(s, bytes + kNallHighAt + 4 * t)} << 32);
    }
    h.time = real64(s, bytes + kTimeAt);
    h.redshift = real64(s, bytes + kRedshiftAt);
    const auto files = static_cast<int32_t>(word32(s, bytes + kNumFilesAt));
    if (files < 0) fail(s.name, place, "NumFiles is " + std::to_string(files));
    // A NumFiles of 0 is taken as a single file, so the rest of the code can count on at least 1.
    h.files = std::max<int64_t>(files, 1);
    h.box = real64(s, bytes + kBoxAt);
    h.hubble = real64(s, bytes + kHubbleAt);
    const std::pair<const char*, double> reals[] = {
        {"Time", h.time}, {"Redshift", h.redshift}, {"HubbleParam", h.hubble}};
    for (const auto& [name, value] : reals) {
        if (!std::isfinite(value))
            fail(s.name, place, std::string(name) + " is " + real_text(value));
    }
    // The test is negated so that a NaN, for which the comparison is false, is refused as well. A
    // size of 0 passes.
    if (!(h.box >= 0.0 && std::isfinite(h.box))) {
        fail(s.name, place, "BoxSize is " + real_text(h.box) + ", not a size");
    }
    return h;
}

// Where one block's values are and how wide each is.
struct Block {
    // Stays false until the block is found. The format-2 walk uses it to keep the first block of a
    // label, and check_format2_blocks to name the missing ones.
    bool present = false;
    uint64_t data = 0;
    uint64_t offset = 0;  // of its record, for messages
    uint32_t width = 4;   // 4 or 8 bytes a value
};

// The width of `values` values that fill the record; a record that fits
// neither width is named with the counts it should hold.
Block block_of(const Source& s, const Record& r, uint64_t values, const std::string& block,
               const std::string& counted) {
    // The width follows from the record's length alone. Ten particles have 30 position values, so
    // 120 bytes mean 4 bytes a value and 240 mean 8. When no values are expected just an empty
    // record fits, and the width stays 4.
    Block b;
    b.present = true;
    b.data = r.data;
    b.offset = r.offset;
    if (values == 0 && r.bytes == 0) return b;
    if (r.bytes == 4 * values) return b;
    if (r.bytes == 8 * values) {
        b.width = 8;
        return b;
    }
    fail(s.name, at_byte(block, r.offset),
         "holds " + std::to_string(r.bytes) + " bytes; " + counted + " need " +
             std::to_string(4 * values) + " (4-byte values) or " + std::to_string(8 * values) +
             " (8-byte values)");
}

// What planning learnt of one file, kept after that file is closed. The byte order is part of it
// because read_file_particles opens the file again and takes the order from here without detecting
// it a second time.
struct FilePlan {
    std::string name;
    bool swapped = false;
    bool format2 = false;
    Header header;
    Block pos, id, mass;
};

uint64_t particles_of(const Header& h) {
    uint64_t n = 0;
    for (const uint64_t count : h.npart) n += count;
    return n;
}

// The number of values the MASS block must hold. With npart 0, 100, 50 and massarr 0, 0.5, 0 for
// the first three types, those types give 50. The search for a type's first mass in
// read_file_particles has to follow the same rule.
uint64_t mass_entries_of(const Header& h) {
    uint64_t n = 0;
    for (size_t t = 0; t < kTypes; ++t) {
        if (h.massarr[t] == 0.0) n += h.npart[t];
    }
    return n;
}

// Reads the first record's length to learn the format and byte order.
void detect(Source& s, bool& format2) {
    const std::string place = at_byte("HEAD block", 0);
    if (s.size < kMarkerBytes) fail(s.name, place, "the file is too short for a snapshot");
    unsigned char first[kMarkerBytes];
    read_bytes(s, 0, sizeof first, first, place);
    uint32_t v;
    std::memcpy(&v, first, sizeof v);
    // The byte swaps of 256 and 8 are 65536 and 134217728, so a length that matches in one byte
    // order cannot match in the other.
    if (v == kHeaderBytes || v == kLabelBytes) {
        s.swapped = false;
    } else if (swapped32(v) == kHeaderBytes || swapped32(v) == kLabelBytes) {
        s.swapped = true;
    } else {
        fail(s.name, place,
             "the first record's length is " + std::to_string(v) +
                 ", neither 256 (format 1) nor 8 (format 2) in either byte order");
    }
    // Relies on s.swapped having just been set, since word32 applies it; the length is now either
    // 256 or 8.
    format2 = word32(s, first) == kLabelBytes;
}

// The first 4 of the label record's 8 bytes are used. Bytes outside printable ASCII become '?' to
// keep messages readable, and as no label compared with contains a '?', the replacement cannot
// produce a false match.
std::string label_text(const unsigned char* label) {
    std::string text(reinterpret_cast<const char*>(label), 4);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    }
    return text;
}

std::string npart_counted(uint64_t n) {
    return "the header's Npart (" + std::to_string(n) + " particles)";
}

std::string masses_counted(uint64_t masses) {
    return "the types without a Massarr (" + std::to_string(masses) + " particles)";
}

// Format 1: HEAD, POS, VEL, ID and (when a type has no Massarr) MASS, in
// that order.
void plan_format1(const Source& s, FilePlan& plan) {
    // No labels exist in this format, so a record is known by its place alone: each one is looked
    // for at the end of the one before it.
    const Record head = record_at(s, 0, "HEAD block");
    if (head.bytes != kHeaderBytes) {
        fail(s.name, at_byte("HEAD block", 0),
             "holds " + std::to_string(head.bytes) + " bytes, not 256");
    }
    plan.header = parse_header(s, head);
    const uint64_t n = particles_of(plan.header);
    const std::string counted = npart_counted(n);
    const Record pos = record_at(s, head.next, "POS block");
    plan.pos = block_of(s, pos, 3 * n, "POS block", counted);
    const Record vel = record_at(s, pos.next, "VEL block");
    // The result is dropped because velocities are not kept. The call still matters: it fails when
    // the record's length does not suit the particle count, before the following record is taken
    // for the ids.
    block_of(s, vel, 3 * n, "VEL block", counted);
    const Record id = record_at(s, vel.next, "ID block");
    plan.id = block_of(s, id, n, "ID block", counted);
    const uint64_t masses = mass_entries_of(plan.header);
    // Without mass entries no MASS record is looked for and plan.mass stays absent.
    // read_file_particles does not touch it then, since each type with particles has a nonzero
    // Massarr.
    if (masses > 0) {
        const Record mass = record_at(s, id.next, "MASS block");
        plan.mass = block_of(s, mass, masses, "MASS block", masses_counted(masses));
    }
}

// A format-2 block: its label and the record of its data.
struct LabelledBlock {
    std::string text;   // the label, unprintable bytes as '?'
    std::string block;  // "\"POS \" block", for messages
    Record data;
};

// Reads two records in a row, the label and the data it announces. For the first block the label
// record spans bytes 0 to 15, so the data record starts at 16; with 256 bytes of data, the next
// label is at 280.
LabelledBlock labelled_block_at(const Source& s, uint64_t offset) {
    const Record label = record_at(s, offset, "block label");
    if (label.bytes != kLabelBytes) {
        fail(s.name, at_byte("block label", offset),
             "holds " + std::to_string(label.bytes) + " bytes, not 8");
    }
    unsigned char bytes[kLabelBytes];
    read_bytes(s, label.data, sizeof bytes, bytes, at_byte("block label", offset));
    LabelledBlock b;
    b.text = label_text(bytes);
    b.block = "\"" + b.text + "\" block";
    b.data = record_at(s, label.next, b.block);
    return b;
}

void check_format2_blocks(const FilePlan& plan, const std::string& name, uint64_t masses,
                          const std::string& labels) {
    // A null pointer stands for a block that is not needed, which is the case for MASS when there
    // are no mass entries. The ID block is required even when the caller does not keep ids.
    const std::pair<const char*, const Block*> needed[] = {
        {"POS ", &plan.pos}, {"ID  ", &plan.id}, {"MASS", masses > 0 ? &plan.mass : nullptr}};
    for (const auto& [label, block] : needed) {
        if (block != nullptr && !block->present) {
            fail(name, std::string("\"") + label + "\" block",
                 "is missing (the blocks found: " + labels + ")");
        }
    }
}

// Format 2: a label record before each block; HEAD first, then POS, ID and
// MASS wherever they stand (the first of each counts).
void plan_format2(const Source& s, FilePlan& plan) {
    bool have_header = false;
    uint64_t masses = 0;
    std::string labels;
    uint64_t n = 0;
    // Each round moves offset past two whole records that record_at has checked, so the walk goes
    // forward and ends at the file's end at the latest.
    for (uint64_t offset = 0; offset < s.size;) {
        const LabelledBlock b = labelled_block_at(s, offset);
        const Record& data = b.data;
        labels += (labels.empty() ? "" : ", ") + b.text;
        offset = data.next;
        if (!have_header) {
            // HEAD has to come first because its counts decide how long each of the other blocks
            // must be.
            if (b.text != "HEAD" || data.bytes != kHeaderBytes) {
                fail(s.name, at_byte(b.block, data.offset),
                     "the first block must be HEAD of 256 bytes; it is " + b.block + " of " +
                         std::to_string(data.bytes) + " bytes");
            }
            plan.header = parse_header(s, data);
            have_header = true;
            n = particles_of(plan.header);
            masses = mass_entries_of(plan.header);
            continue;
        }
        const std::string counted = npart_counted(n);
        // A block that matches no branch is stepped over without a check of its size: VEL, a
        // repeated label, or a MASS block when there are no mass entries.
        if (b.text == "POS " && !plan.pos.present) {
            plan.pos = block_of(s, data, 3 * n, b.block, counted);
        } else if (b.text == "ID  " && !plan.id.present) {
            plan.id = block_of(s, data, n, b.block, counted);
        } else if (b.text == "MASS" && !plan.mass.present && masses > 0) {
            plan.mass = block_of(s, data, masses, b.block, masses_counted(masses));
        }
        // The walk stops once the needed blocks are located, so whatever follows them is neither
        // read nor checked.
        if (plan.pos.present && plan.id.present && (plan.mass.present || masses == 0)) break;
    }
    check_format2_blocks(plan, s.name, masses, labels);
}

// The file is closed on return, when s goes out of scope, so planning a snapshot of many files
// does not pile up open descriptors.
FilePlan plan_file(const std::string& name) {
    Source s;
    open_source(s, name);
    FilePlan plan;
    plan.name = name;
    // This must precede the plan functions, because it sets the byte order with which record_at
    // decodes the lengths.
    detect(s, plan.format2);
    plan.swapped = s.swapped;
    if (plan.format2) {
        plan_format2(s, plan);
    } else {
        plan_format1(s, plan);
    }
    return plan;
}

// Converts `count` values of `width` bytes at `offset` into doubles.
void read_reals(const Source& s, uint64_t offset, uint32_t width, uint64_t count, double* out,
                std::vector<unsigned char>& buffer, const std::string& place) {
    // Whole values per chunk: a buffer of 1 MiB takes 262144 values of 4 bytes or 131072 of 8, and
    // no value is split between two reads.
    const uint64_t per_chunk = buffer.size() / width;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(per_chunk, count - done);
        read_bytes(s, offset + done * width, static_cast<size_t>(n * width), buffer.data(), place);
        const unsigned char* b = buffer.data();
        if (width == 8) {
            for (uint64_t i = 0; i < n; ++i) out[done + i] = real64(s, b + 8 * i);
        } else {
            for (uint64_t i = 0; i < n; ++i) out[done + i] = real32(s, b + 4 * i);
        }
        done += n;
    }
}

void read_positions(const Source& s, const Block& pos, uint64_t first, uint64_t rows,
                    ParticleSet& set, uint64_t to, std::vector<unsigned char>& buffer) {
    const std::string place = at_byte("POS block", pos.offset);
    const uint64_t row_bytes = 3 * uint64_t{pos.width};
    // Dividing by the row size keeps the three coordinates of a particle in one chunk: 1 MiB takes
    // 87381 rows of 12 bytes or 43690 of 24, and the few bytes left over stay unused.
    const uint64_t per_chunk = buffer.size() / row_bytes;
    for (uint64_t done = 0; done < rows;) {
        const uint64_t n = std::min(per_chunk, rows - done);
        read_bytes(s, pos.data + (first + done) * row_bytes, static_cast<size_t>(n * row_bytes),
                   buffer.data(), place);
        const unsigned char* b = buffer.data();
        // Rows in the block count from first and rows in the set from to; done advances both
        // together. The interleaved triples of the file are parted here into one array per
        // coordinate.
        double* const x = set.x.data() + to + done;
        double* const y = set.y.data() + to + done;
        double* const z = set.z.data() + to + done;
        if (pos.width == 8) {
            for (uint64_t i = 0; i < n; ++i) {
                x[i] = real64(s, b + 24 * i);
                y[i] = real64(s, b + 24 * i + 8);
                z[i] = real64(s, b + 24 * i + 16);
            }
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                x[i] = real32(s, b + 12 * i);
                y[i] = real32(s, b + 12 * i + 4);
                z[i] = real32(s, b + 12 * i + 8);
            }
        }
        done += n;
    }
}

void read_ids(const Source& s, const Block& id, uint64_t first, uint64_t rows, int64_t* out,
              std::vector<unsigned char>& buffer) {
    const std::string place = at_byte("ID block", id.offset);
    const uint64_t per_chunk = buffer.size() / id.width;
    for (uint64_t done = 0; done < rows;) {
        const uint64_t n = std::min(per_chunk, rows - done);
        read_bytes(s, id.data + (first + done) * id.width, static_cast<size_t>(n * id.width),
                   buffer.data(), place);
        const unsigned char* b = buffer.data();
        for (uint64_t i = 0; i < n; ++i) {
            if (id.width == 8) {
                uint64_t v;
                std::memcpy(&v, b + 8 * i, sizeof v);
                if (s.swapped) v = swapped64(v);
                // The bits are kept as they are, so an id of 2^63 or more appears as a negative
                // number.
                out[done + i] = static_cast<int64_t>(v);
            } else {
                // The word is unsigned and gets zeros in front: 0xFFFFFFFF becomes 4294967295, not
                // -1.
                out[done + i] = int64_t{word32(s, b + 4 * i)};
            }
        }
        done += n;
    }
}

// Gives, for example, "Gadget snapshot (format 2, byte-swapped, 4 files)"; the parts that do not
// apply are left out.
std::string format_name(const FilePlan& plan, size_t files) {
    std::string text = plan.format2 ? "Gadget snapshot (format 2" : "Gadget snapshot (format 1";
    if (plan.swapped) text += ", byte-swapped";
    if (files > 1) text += ", " + std::to_string(files) + " files";
    return text + ")";
}

}  // namespace

// Looks at the first 8 bytes alone. A leading length of 256 in either byte order is enough for
// format 1, while a length of 8 must also be followed by the letters HEAD. Those are compared as
// bytes, so the byte order does not matter to them. A short or failed read gives false, not an
// error.
bool has_gadget_signature(int fd, uint64_t size) {
    unsigned char bytes[2 * kMarkerBytes];
    if (size < sizeof bytes) return false;
    if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    if (v == kHeaderBytes || swapped32(v) == kHeaderBytes) return true;
    return (v == kLabelBytes || swapped32(v) == kLabelBytes) &&
           std::memcmp(bytes + kMarkerBytes, "HEAD", 4) == 0;
}

namespace {

// The files of the snapshot that `path` names: itself, or all NumFiles of
// them when it is one part of several.
std::vector<std::string> snapshot_names(const std::string& path, const Header& h) {
    std::vector<std::string> names{path};
    if (h.files > 1 && !existing_snapshot_files(path, h.files, "NumFiles", names)) {
        fail(path, at_byte("HEAD block", 0),
             "NumFiles: the snapshot is split over " + std::to_string(h.files) +
                 " files, but the name has no file number (name.<n>)");
    }
    // The named file has to be among the files listed, or the particles read would leave out the
    // very file the caller asked for. A file number of 7 in a snapshot of 4 files ends here.
    if (names.size() > 1 && std::find(names.begin(), names.end(), path) == names.end()) {
        fail(path, at_byte("HEAD block", 0),
             "NumFiles: the file number is beyond the " + std::to_string(h.files) +
                 " files of the snapshot");
    }
    return names;
}

// The particles per type of the whole snapshot: Nall, or for one file whose
// Nall is all zeros its Npart.
std::vector<uint64_t> snapshot_totals(const Header& h, size_t files) {
    std::vector<uint64_t> totals(h.nall.begin(), h.nall.end());
    const bool no_totals =
        std::all_of(totals.begin(), totals.end(), [](uint64_t v) { return v == 0; });
    // Npart can stand in for the totals just when there is one file, since it counts the particles
    // of its own file and not those of the other parts.
    if (files == 1 && no_totals) totals.assign(h.npart.begin(), h.npart.end());
    return totals;
}

// Every file planned, its header checked against the named file's `h`; the
// chosen types' particles are added to `counted` per type.
std::vector<FilePlan> plan_files(const std::string& path, const FilePlan& named,
                                 const std::vector<std::string>& names,
                                 const std::vector<int>& chosen,
                                 std::array<uint64_t, kTypes>& counted) {
    const Header& h = named.header;
    const std::string header_place = at_byte("HEAD block", 0);
    std::vector<FilePlan> plans;
    for (const std::string& name : names) {
        // The named file was planned before its siblings were known, so its plan is copied and the
        // file is not examined twice.
        plans.push_back(name == path ? named : plan_file(name));
        const Header& fh = plans.back().header;
        if (fh.files != h.files) {
            fail(name, header_place,
                 "NumFiles is " + std::to_string(fh.files) + " where " + path + " gives " +
                     std::to_string(h.files));
        }
        for (const int t : chosen) {
            const auto k = static_cast<size_t>(t);
            // Only the chosen types are compared, so files that disagree about a type nobody reads
            // do not stop the read.
            if (names.size() > 1 && fh.nall[k] != h.nall[k]) {
                fail(name, header_place,
                     "Nall: type " + std::to_string(t) + " has " + std::to_string(fh.nall[k]) +
                         " particles where " + path + " gives " + std::to_string(h.nall[k]));
            }
            // A NaN or an infinity is not equal to 0, so it would otherwise be taken as the mass
            // of each particle of the type. It does no harm where the file holds none of them, and
            // is let pass there.
            if (fh.npart[k] > 0 && fh.massarr[k] != 0.0 && !std::isfinite(fh.massarr[k])) {
                fail(name, header_place,
                     "Massarr gives type " + std::to_string(t) + " the mass " +
                         real_text(fh.massarr[k]));
            }
            counted[k] += fh.npart[k];
        }
    }
    return plans;
}

// The particles of the chosen types the files hold, checked against the
// totals; none at all fails as NoParticles.
uint64_t checked_count(const std::string& path, const std::vector<int>& chosen,
                       const std::array<uint64_t, kTypes>& counted,
                       const std::vector<uint64_t>& totals) {
    uint64_t count = 0;
    for (const int t : chosen) {
        const auto k = static_cast<size_t>(t);
        // Parts holding 60 and 40 particles of a type need a total of 100; a missing or foreign
        // part shows up here, before memory is reserved.
        if (counted[k] != totals[k]) {
            fail(path, at_byte("HEAD block", 0),
                 "type " + std::to_string(t) + ": the files hold " + std::to_string(counted[k]) +
                     " particles (Npart), the total gives " + std::to_string(totals[k]) +
                     " (Nall)");
        }
        count += counted[k];
    }
    if (count == 0) {
        Error e;
        e.kind = ErrorKind::NoParticles;
        e.subject = path;
        e.detail = "the types chosen hold no particles";
        throw_error(std::move(e));
    }
    return count;
}

// The count must equal the rows that read_file_particles will write over all files, because the
// readers store through plain pointers without a bounds check. It comes from checked_count, which
// sums the same npart entries.
void reserve_particles(uint64_t count, bool keep_ids, ParticleSet& set) {
    const auto n = static_cast<size_t>(count);
    set.count = static_cast<int64_t>(count);
    set.mass = reserve_reals(n, "Gadget snapshot (mass)");
    set.x = reserve_reals(n, "Gadget snapshot (x)");
    set.y = reserve_reals(n, "Gadget snapshot (y)");
    set.z = reserve_reals(n, "Gadget snapshot (z)");
    if (keep_ids) set.id64 = reserve_integers64(n, "Gadget snapshot (ids)");
}

// The chosen types' particles of one file into `set` from row `to` on;
// returns the row after them.
uint64_t read_file_particles(const FilePlan& plan, const std::vector<int>& chosen, ParticleSet& set,
                             uint64_t to, std::vector<unsigned char>& buffer) {
    Source s;
    open_source(s, plan.name);
    s.swapped = plan.swapped;
    const Header& fh = plan.header;
    for (const int t : chosen) {
        const auto k = static_cast<size_t>(t);
        const uint64_t rows = fh.npart[k];
        if (rows == 0) continue;
        // Blocks hold the types in ascending order, so a type starts after the particles of all
        // lower types. With npart 10, 100, 50 and massarr 0, 0.5, 0, type 2 starts at row 110 of
        // POS and ID, but at entry 10 of MASS, where type 1 has no entries.
        uint64_t first = 0, first_mass = 0;
        for (size_t before = 0; before < k; ++before) {
            first += fh.npart[before];
            if (fh.massarr[before] == 0.0) first_mass += fh.npart[before];
        }
        read_positions(s, plan.pos, first, rows, set, to, buffer);
        // The count is above 0 by now, so an empty id64 means that the ids were not asked for.
        if (!set.id64.empty()) read_ids(s, plan.id, first, rows, set.id64.data() + to, buffer);
        if (fh.massarr[k] != 0.0) {
            std::fill_n(set.mass.data() + to, rows, fh.massarr[k]);
        } else {
            read_reals(s, plan.mass.data + first_mass * plan.mass.width, plan.mass.width, rows,
                       set.mass.data() + to, buffer, at_byte("MASS block", plan.mass.offset));
        }
        to += rows;
    }
    return to;
}

}  // namespace

void read_gadget_snapshot(const std::string& path, const std::vector<int>& types, ParticleSet& set,
                          ReadReport& report, bool keep_ids) {
    // Clearing the set first means that a read refused during planning does not leave the
    // particles of an earlier one behind.
    set = ParticleSet{};
    const FilePlan named = plan_file(path);
    const Header& h = named.header;
    const std::vector<std::string> names = snapshot_names(path, h);
    const std::vector<uint64_t> totals = snapshot_totals(h, names.size());
    const std::vector<int> chosen =
        chosen_particle_types(types, totals, path, at_byte("HEAD block", 0) + " (Nall)");
    std::array<uint64_t, kTypes> counted{};
    const std::vector<FilePlan> plans = plan_files(path, named, names, chosen, counted);
    const uint64_t count = checked_count(path, chosen, counted, totals);

    reserve_particles(count, keep_ids, set);
    std::vector<unsigned char> buffer;
    try {
        // One buffer serves all files and blocks. Its size must be at least one position row of 24
        // bytes, or the chunk loops would make no progress.
        buffer.resize(kChunkBytes);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("Gadget snapshot (read buffer)", kChunkBytes);
    }
    uint64_t to = 0;
    // The row after one file's particles is where the next file's begin, so the set is ordered by
    // file and, within a file, by the order of the chosen types.
    for (const FilePlan& plan : plans) to = read_file_particles(plan, chosen, set, to, buffer);

    // The report is filled after the last file has been read, so a read that fails leaves it as it
    // was.
    report.files = names;
    report.format = format_name(named, names.size());
    report.snapshot.time = h.time;
    report.snapshot.redshift = h.redshift;
    report.snapshot.box_size = std::array<double, 3>{h.box, h.box, h.box};
    report.snapshot.hubble_param = h.hubble;
    // Mass and three coordinates take 8 bytes each, and an id 8 more: 100 particles give 3200
    // bytes, or 4000 with ids.
    report.final_bytes = count * (keep_ids ? 5 : 4) * 8;
    report.peak_bytes = report.final_bytes + buffer.size();
}
