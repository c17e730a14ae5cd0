/*
 * Turns a catalogue's path into an output folder name and finds names that would clash. A template
 * is expanded left to right in one pass, and the finished name is then checked as a whole, so text
 * brought in by a field is checked too. Malformed templates and rejected names leave through one
 * helper that throws. The collision search compares exact strings and touches no file system.
 */
#include "run/stem.h"

#include <filesystem>
#include <initializer_list>
#include <map>
#include <vector>

#include "base/error.h"

namespace {

// The pieces one after another. (Built by appending: g++ 12 warns falsely
// about "'" + std::string.)
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) text.append(piece);
    return text;
}

[[noreturn]] void bad_name(std::string detail) {
    Error e;
    e.kind = ErrorKind::Usage;
    e.place = "name";
    e.detail = std::move(detail);
    throw_error(std::move(e));
}

// The path is made absolute first because a bare file name has no parent: "cat.hdf5" run from
// /work gives "work". Normalising resolves "..", so /data/a/../b/x gives "b". A file directly
// under / has a parent with no file name, hence "root".
std::string parent_name(const std::string& path) {
    if (path == "-") return "stdin";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    const std::filesystem::path parent = absolute.lexically_normal().parent_path();
    std::string name = parent.filename().string();
    return name.empty() ? std::string("root") : name;
}

}  // namespace

StemCollision find_name_collision(std::span<const std::string> names) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        // emplace keeps the earlier index when the name is already there, so a, b, b, a reports 1
        // and 2, not 0 and 3.
        const auto [at, inserted] = seen.emplace(names[i], i);
        if (!inserted) return StemCollision{true, at->second, i};
    }
    return StemCollision{};
}

StemCollision find_stem_collision(std::span<const std::string> catalogues) {
    std::vector<std::string> stems;
    for (const std::string& path : catalogues) stems.push_back(catalogue_stem(path));
    return find_name_collision(stems);
}

std::string folder_name(std::string_view name_template, const std::string& path, size_t index) {
    if (name_template.empty()) return catalogue_stem(path);
    std::string name;
    for (size_t i = 0; i < name_template.size();) {
        const char c = name_template[i];
        if (c != '{') {
            name += c;
            ++i;
            continue;
        }
        const size_t close = name_template.find('}', i);
        if (close == std::string_view::npos) {
            bad_name(joined({"an unclosed { in '", name_template, "'"}));
        }
        // For "{stem}" at i = 0, close is 5 and the field is the 4 characters from 1.
        const std::string_view field = name_template.substr(i + 1, close - i - 1);
        if (field == "stem") {
            name += catalogue_stem(path);
        } else if (field == "parent") {
            name += parent_name(path);
        } else if (field == "index") {
            name += std::to_string(index);
        } else {
            bad_name(joined({"{", field, "} in '", name_template,
                             "' is not one of {stem}, {parent}, {index}"}));
        }
        // Resumes in the template, not in the inserted text, so braces in a catalogue's name stay
        // literal.
        i = close + 1;
    }
    if (name.empty() || name.front() == '/') {
        bad_name(
            joined({"'", name_template, "' gives the folder name '", name, "' for '", path, "'"}));
    }
    // Whole parts are compared: "a..b" passes, "a/../b" does not.
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "." || part == "..") {
            bad_name(joined({"'", name_template, "' gives the folder name '", name, "' for '", path,
                             "', with a part '", part.string(), "'"}));
        }
    }
    return name;
}
