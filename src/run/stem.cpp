#include "run/stem.h"

#include <array>
#include <map>

namespace {

constexpr std::array<std::string_view, 6> kCompressionSuffixes = {".gz",  ".bz2", ".xz",
                                                                  ".zst", ".lz4", ".Z"};
constexpr std::array<std::string_view, 3> kSplitSnapshotExtensions = {".hdf5", ".h5", ".hdf"};
constexpr std::string_view kStandardInputStem = "stdin";
constexpr std::string_view kFallbackStem = "catalogue";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The position of the last extension's dot, or npos; a dot at the start is
// part of the name.
size_t extension_dot(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return dot;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string catalogue_stem(std::string_view path) {
    if (path == "-") return std::string(kStandardInputStem);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

    for (const std::string_view suffix : kCompressionSuffixes) {
        if (name.size() > suffix.size() && ends_with(name, suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    const size_t dot = extension_dot(name);
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot);
        name = name.substr(0, dot);
        for (const std::string_view split : kSplitSnapshotExtensions) {
            if (extension != split) continue;
            const size_t number_dot = extension_dot(name);
            if (number_dot != std::string_view::npos && all_digits(name.substr(number_dot + 1))) {
                name = name.substr(0, number_dot);
            }
        }
    }
    if (name.empty() || name == "." || name == ".." || name == "/") {
        return std::string(kFallbackStem);
    }
    return std::string(name);
}

StemCollision find_stem_collision(std::span<const std::string> catalogues) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < catalogues.size(); ++i) {
        const auto [at, inserted] = seen.emplace(catalogue_stem(catalogues[i]), i);
        if (!inserted) return StemCollision{true, at->second, i};
    }
    return StemCollision{};
}
