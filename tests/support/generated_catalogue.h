#pragma once

#include <string>

#include "io/particle_set.h"

/// Catalogues from the project's generator (tools/make_catalogue), read
/// into memory: `arguments` are those after the program name, e.g.
/// "100000 7 --model king --w0 5". The catalogue file lives in a temporary
/// directory only while it is read. A generator or reader failure fails the
/// calling test (ADD_FAILURE) and gives an empty set.
ParticleSet generated_particles(const std::string& arguments);

/// The output of `make_catalogue <arguments> --describe` as "name value"
/// pairs, the value of `name`; NaN when it is missing.
double described_value(const std::string& arguments, const std::string& name);

/// A copy of `set` with every position multiplied by 2^exponent (exact).
ParticleSet scaled_particles(const ParticleSet& set, int exponent);
