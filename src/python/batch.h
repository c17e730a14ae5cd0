#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

/// The module's side of analyse_many: starprofile-run's own code for each
/// catalogue (run/batch.h), so that the table it gathers has the program's
/// rows to the last digit. `arguments` are starprofile-run's command line
/// without the program's name, parsed by its own parser.

/// The header of results.ecsv for the run of `arguments` (the options, then
/// every catalogue's name): after the checks the program makes before any
/// work (its usage errors, two catalogues with one folder, an interpreter for
/// the fits that is not ready), each a py::value_error led by "analyse_many: ".
std::string batch_header(const std::vector<std::string>& arguments);

/// The run of one catalogue: `arguments` are the options and its name; with
/// `particles` None the name is a path, read as the program reads it;
/// otherwise `particles` are its arrays (any form particle_input takes) and
/// the name stands for its path. Writes the catalogue's folder below the
/// --output folder as the program does. Returns (status, row): the status
/// name and the row's line of results.ecsv. Runs without the interpreter lock
/// (but for reading the arrays); the catalogue's failure is in the row, a
/// usage error is a py::value_error.
py::tuple batch_row(const std::vector<std::string>& arguments, py::handle particles);

/// The row of a catalogue whose task could not be run at all (its worker
/// lost too often, an error outside the catalogue): status failed, `message`.
std::string failed_row(const std::string& name, const std::string& message);
