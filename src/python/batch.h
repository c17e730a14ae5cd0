#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

/// The module's side of analyse_many: starprofile-run's own code for each
/// catalogue (run/batch.h), so that the table it gathers has the program's
/// rows to the last digit. `arguments` are starprofile-run's command line
/// without the program's name and without catalogues, parsed by its own
/// parser.

/// The plan of the run of `arguments` over the catalogues `names`: (header,
/// catalogues), the header of results.ecsv and, for each catalogue as the
/// program takes them (the files of a split snapshot named together are one),
/// the tuple (path, parts, folder). Makes the checks the program makes before
/// any work (its usage errors, folders that collide, an --ids file that cannot
/// be read, an interpreter for the fits that is not ready), each a
/// py::value_error led by "analyse_many: ".
py::tuple batch_plan(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& names);

/// The run of one catalogue of the plan: `path`, `parts` and `folder` as the
/// plan gives them; with `particles` None the path is read as the program
/// reads it; otherwise `particles` are its arrays (any form particle_input
/// takes, "id" for --ids) and the path stands for its name. Writes the
/// catalogue's folder below --output as the program does. Returns (status,
/// row): the status name and the row's line of results.ecsv. Runs without
/// the interpreter lock (but for reading the arrays); the catalogue's failure
/// is in the row (arrays that are no catalogue too), a usage error is a
/// py::value_error.
py::tuple batch_row(const std::vector<std::string>& arguments, const std::string& path,
                    const std::vector<std::string>& parts, const std::string& folder,
                    py::handle particles);

/// The row of a catalogue whose task could not be run at all (its worker
/// lost too often, an error outside the catalogue): status failed, `message`.
std::string failed_row(const std::string& name, const std::string& message);
