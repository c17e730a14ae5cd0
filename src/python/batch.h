#pragma once

#include <pybind11/pybind11.h>

#include <memory>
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
/// row, cells): the status name, the row's line of results.ecsv and its cells
/// as (kind, value) pairs, for BatchTable.add. Runs without
/// the interpreter lock (but for reading the arrays); the catalogue's failure
/// is in the row (arrays that are no catalogue too), a usage error is a
/// py::value_error.
py::tuple batch_row(const std::vector<std::string>& arguments, const std::string& path,
                    const std::vector<std::string>& parts, const std::string& folder,
                    py::handle particles);

/// The row of a catalogue whose task could not be run at all (its worker
/// lost too often, an error outside the catalogue) as batch_row gives it:
/// status failed, `message`.
py::tuple failed_row(const std::string& name, const std::string& message);

/// The --output folder's results.ecsv kept as starprofile-run keeps it
/// (run/results_table.h): locked from the start against other runs, the
/// rows of earlier runs kept (or --overwrite), rows added in catalogue order,
/// one row a catalogue at finish. `arguments` and `names` as for batch_plan.
/// Throws py::value_error (the program's usage line) when the folder is held
/// by another run or its table cannot be started; a failed write is the
/// core's output failure (OSError).
class BatchTable {
  public:
    BatchTable(const std::vector<std::string>& arguments, const std::vector<std::string>& names);
    ~BatchTable();
    /// One row's cells, as batch_row returns them.
    void add(py::handle cells);
    /// Leaves one row a catalogue and releases the folder.
    void finish();

  private:
    struct Held;
    std::unique_ptr<Held> held;
};
