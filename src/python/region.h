#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "io/particle_set.h"
#include "structure/region.h"

namespace py = pybind11;

/// analyse's region keywords as given (None: not given):
///   box     one edge or three (x, y, z) of a periodic box; 0: not periodic
///   centre  three coordinates: no centre search
///   sphere  a radius: only the particles within it of the centre
///   ids     the ids of the particles to analyse: integers, or the path of
///           a file that lists them one a line (io/id_list.h)
///   id      the particles' ids, one integer a particle (needed with ids)
struct RegionKeywords {
    py::object box = py::none(), centre = py::none(), sphere = py::none();
    py::object ids = py::none(), id = py::none();
};

/// What the selection by ids needs once the lock is released.
struct IdChoice {
    bool given = false;
    std::vector<int64_t> listed;        // the ids to keep
    std::vector<int64_t> particle_ids;  // one a particle
};

/// Writes box, centre and sphere into `settings` and reads the ids into
/// `choice`, for `particles` particles. Throws py::value_error naming the
/// keyword for a value of the wrong shape or type, a non-finite centre, a
/// sphere not above 0, ids without id or id of another length (and the
/// core's failure for an id file that cannot be read).
void apply_region_keywords(const RegionKeywords& given, int64_t particles,
                           AnalysisSettings& settings, IdChoice& choice);

/// Keeps the particles `choice` lists (nothing when not given); runs without
/// the lock. Throws the core's failure when no particle is listed.
IdSelection choose_ids(const IdChoice& choice, ParticleSet& set);

/// A Python warning (UserWarning) naming the ids listed that no particle
/// has, when there are any; needs the lock.
void warn_missing_ids(const IdSelection& selection);
