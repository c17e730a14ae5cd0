/*
 * Remembers the index where a stem was first met, so a repeat gives both positions in one pass.
 */
#include "run/stem.h"

#include <map>

StemCollision find_stem_collision(std::span<const std::string> catalogues) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < catalogues.size(); ++i) {
        const auto [at, inserted] = seen.emplace(catalogue_stem(catalogues[i]), i);
        if (!inserted) return StemCollision{true, at->second, i};
    }
    return StemCollision{};
}
