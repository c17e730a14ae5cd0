/*
 * Copies four strided columns of reals into freshly reserved double vectors, one column at a time.
 * The place names, the targets and the columns share the order mass, x, y, z, so one index serves
 * all three. The count is set last, so a throw while reserving leaves it unchanged.
 */
#include "python/columns.h"

#include <cstring>
#include <string>

#include "base/arrays.h"

namespace {

constexpr const char* kColumnPlaces[4] = {"starprofile.analyse (mass)", "starprofile.analyse (x)",
                                          "starprofile.analyse (y)", "starprofile.analyse (z)"};

void copy_column(const RealColumn& column, double* out) {
    const size_t n = static_cast<size_t>(column.length);
    if (column.element_bytes == 8) {
        if (column.stride == 8) {
            std::memcpy(out, column.data, n * sizeof(double));
            return;
        }
        // Offsets are signed bytes, so a stride of -8 puts element 2 at data - 16; memcpy keeps
        // elements at unaligned addresses readable.
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&out[i], column.data + static_cast<int64_t>(i) * column.stride,
                        sizeof(double));
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        float value;
        std::memcpy(&value, column.data + static_cast<int64_t>(i) * column.stride, sizeof value);
        out[i] = static_cast<double>(value);
    }
}

}  // namespace

void fill_particle_set(const ParticleColumns& columns, ParticleSet& set) {
    const int64_t count = columns[0].length;
    const size_t n = static_cast<size_t>(count);
    std::vector<double>* const targets[4] = {&set.mass, &set.x, &set.y, &set.z};
    for (size_t c = 0; c < columns.size(); ++c) {
        *targets[c] = reserve_reals(n, kColumnPlaces[c]);
        copy_column(columns[c], targets[c]->data());
    }
    set.count = count;
}
