/*
 * Decides which particle types of a snapshot to read and turns the name of one part of a split
 * snapshot into the names of its siblings. The type choice works on totals alone and reports
 * failures through a shared throwing helper that quotes the counts. For file names, one parser
 * cuts a path into base, number and extension, and part_name joins them again with another number.
 * Both listing functions run on that pair and differ in that one also asks the file system about
 * each name before building the next.
 */
#include "io/snapshot_parts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error.h"

namespace {

// Also an index into the totals; the failure text below spells the 4 out, so the two change
// together.
constexpr int kStarType = 4;

// Types without particles are listed too: totals {0, 12} give "type 0: 0, type 1: 12".
std::string type_counts(const std::vector<uint64_t>& total) {
    std::string text;
    for (size_t t = 0; t < total.size(); ++t) {
        if (!text.empty()) text += ", ";
        text += "type " + std::to_string(t) + ": " + std::to_string(total[t]);
    }
    return text;
}

[[noreturn]] void fail(ErrorKind kind, const std::string& file, const std::string& place,
                       std::string detail) {
    Error e;
    e.kind = kind;
    e.subject = file;
    e.place = place;
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

}  // namespace

std::vector<int> chosen_particle_types(const std::vector<int>& asked,
                                       const std::vector<uint64_t>& totals, const std::string& file,
                                       const std::string& place) {
    const int types = static_cast<int>(totals.size());
    std::vector<int> chosen;
    if (asked.empty()) {
        // Stars win even when other types hold particles; the bound comes first because totals may
        // have fewer than five entries.
        if (kStarType < types && totals[kStarType] > 0) return {kStarType};
        for (int t = 0; t < types; ++t) {
            if (totals[static_cast<size_t>(t)] > 0) chosen.push_back(t);
        }
        if (chosen.size() == 1) return chosen;
        if (chosen.empty()) {
            fail(ErrorKind::NoParticles, file, place,
                 "the snapshot holds no particles (" + type_counts(totals) + ")");
        }
        // Reached with two or more populated types and no stars: totals {5, 7} end here, while {0,
        // 7} has already returned {1}.
        fail(ErrorKind::Catalogue, file, place,
             "no stars (type 4) and more than one type with particles; choose the types to "
             "read (" +
                 type_counts(totals) + ")");
    }
    // Summed just to tell whether the choice holds anything, so one empty type among populated
    // ones is accepted and stays in the result.
    uint64_t particles = 0;
    for (const int t : asked) {
        if (t < 0 || t >= types) {
            fail(ErrorKind::Catalogue, file, place,
                 "type " + std::to_string(t) + " is not in this snapshot (types 0 to " +
                     std::to_string(types - 1) + ")");
        }
        particles += totals[static_cast<size_t>(t)];
        chosen.push_back(t);
    }
    std::sort(chosen.begin(), chosen.end());
    if (particles == 0) {
        std::string list;
        for (const int t : chosen) list += (list.empty() ? "" : ", ") + std::to_string(t);
        fail(ErrorKind::NoParticles, file, place,
             "the types chosen (" + list + ") hold no particles (" + type_counts(totals) + ")");
    }
    return chosen;
}

// Works from the end of the name: snap_020.3.hdf5 loses .hdf5, then splits at the last dot into
// "snap_020." and "3". `part` is written only on success.
bool snapshot_part(const std::string& path, SnapshotPart& part) {
    std::string extension;
    // No candidate is the ending of another, so at most one matches and their order does not
    // matter.
    for (const char* candidate : {".hdf5", ".h5", ".hdf"}) {
        const std::string_view e(candidate);
        if (path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) {
            extension = candidate;
        }
    }
    const std::string rest = path.substr(0, path.size() - extension.size());
    // Searching for the slash as well keeps a dot in a folder's name from counting: run.1/snap
    // stops at the slash and is no part.
    const size_t dot = rest.find_last_of("./");
    if (dot == std::string::npos || rest[dot] != '.' || dot + 1 == rest.size()) return false;
    if (dot == 0 || rest[dot - 1] == '/') return false;
    const std::string digits = rest.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    part.base = rest.substr(0, dot + 1);
    part.number = digits;
    part.extension = extension;
    return true;
}

namespace {

// Part `number` of the snapshot `part` is one of: numbers written with
// leading zeros keep their width.
std::string part_name(const SnapshotPart& part, int64_t number) {
    // A lone "0" sets no width. From "007", number 12 becomes "012" and 1000 stays "1000"; from
    // "0", number 12 stays "12".
    const size_t width = part.number.size() > 1 && part.number[0] == '0' ? part.number.size() : 0;
    std::string text = std::to_string(number);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return part.base + text + part.extension;
}

}  // namespace

bool split_snapshot_files(const std::string& path, int64_t files, std::vector<std::string>& names) {
    SnapshotPart part;
    if (!snapshot_part(path, part)) return false;
    names.clear();
    for (int64_t i = 0; i < files; ++i) names.push_back(part_name(part, i));
    return true;
}

bool existing_snapshot_files(const std::string& path, int64_t files, const std::string& claim,
                             std::vector<std::string>& names) {
    SnapshotPart part;
    if (!snapshot_part(path, part)) return false;
    names.clear();
    for (int64_t i = 0; i < files; ++i) {
        std::string name = part_name(part, i);
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) {
            // Saved at once, since building the strings below may change errno.
            const int error_number = errno;
            const std::string problem =
                error_number == ENOENT
                    ? std::string("does not exist")
                    : std::string("cannot be examined: ") + std::strerror(error_number);
            Error e;
            e.kind = ErrorKind::Catalogue;
            e.subject = std::move(name);
            e.detail = problem + ", but " + path + " gives " + claim + " " + std::to_string(files) +
                       " (files 0 to " + std::to_string(files - 1) + ")";
            e.error_number = error_number;
            throw_error(std::move(e));
        }
        names.push_back(std::move(name));
    }
    return true;
}
