/*
 * Turns a profile's radii and densities into text, one profile_line per annulus in array order.
 */
#include "python/results.h"

#include "profiles/profile.h"

std::string profile_file_text(const ProfileObject& profile) {
    // Converts another dtype, such as int64, to double; a failed conversion gives a null array,
    // not an exception, which the test below turns into ValueError.
    const auto radius = py::array_t<double, py::array::forcecast>::ensure(profile.radius);
    const auto density = py::array_t<double, py::array::forcecast>::ensure(profile.density);
    if (!radius || !density || radius.ndim() != 1 || density.ndim() != 1 ||
        radius.shape(0) != density.shape(0)) {
        throw py::value_error(
            "Profile.file_text: radius and density must be two arrays of equal length");
    }
    const auto r = radius.unchecked<1>();
    const auto d = density.unchecked<1>();
    std::string text;
    for (py::ssize_t j = 0; j < r.shape(0); ++j) text += profile_line(r(j), d(j));
    return text;
}
