/*
 * Serves batches of catalogues to Python through the same option parser as the command line.
 * batch_plan checks the run once and lists the catalogues, batch_row analyses one of them into a
 * status, a line of text and typed cells, and a BatchTable collects such cells in a results file.
 * Each entry point parses the arguments afresh, so rows share no state in this code. Unusable
 * arguments raise ValueError, while arrays that are no catalogue become a failed row. The
 * interpreter lock is released during the analysis, so Python objects are read before it and built
 * after it.
 */
#include "python/batch.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "base/error.h"
#include "io/ecsv.h"
#include "python/columns.h"
#include "python/particle_input.h"
#include "run/batch.h"
#include "run/results_table.h"

namespace {

constexpr const char* kPlace = "analyse_many";

[[noreturn]] void refuse(const std::string& problem) {
    throw py::value_error(std::string(kPlace) + ": " + problem);
}

// The options, then "--" and the catalogues, parsed as the program parses
// its command line.
void parse_arguments(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& names, RunContext& run) {
    // The pointers borrow from the two vectors of strings, which therefore have to stay unchanged
    // until the parser has returned.
    std::vector<const char*> argv = {kRunProgramName};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // By the usual convention, a catalogue name that begins with a dash is not taken for an option
    // after this.
    argv.push_back("--");
    for (const std::string& name : names) argv.push_back(name.c_str());
    const CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), run.options);
    // Only a real run goes on. A usage error passes on the parser's own text; help and version
    // requests are refused, since they leave nothing to analyse.
    if (line.outcome != CommandLineOutcome::Run) {
        refuse(line.outcome == CommandLineOutcome::Usage ? line.text
                                                         : "--help and --version make no run");
    }
    settle_run(run);
    if (const std::string problem = read_run_ids(run); !problem.empty()) refuse(problem);
    run.silent = true;
}

// Tells whether the fits themselves need an interpreter. Likelihood is not among them; batch_row
// deals with its plots separately.
bool makes_fits(const RunContext& run) {
    return run.fits == RunFits::Classic || run.fits == RunFits::Weighted;
}

// The arrays' ids as int64, for --ids; none when they have no "id".
std::vector<int64_t> ids_of(py::handle particles) {
    // Only objects with keys, such as a dict, can name an id column; for others this returns no
    // ids and raises nothing.
    if (!py::hasattr(particles, "keys") || !particles.attr("__contains__")("id").cast<bool>()) {
        return {};
    }
    // ensure gives a null array where the conversion fails, tested below, and c_style makes the
    // values contiguous, as the pointer range in the return needs.
    const auto ids = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(
        particles.attr("__getitem__")("id"));
    if (!ids || ids.ndim() != 1) throw py::value_error("analyse_many: id must be an array of ints");
    // Copies the values, so they can be used later without the interpreter lock.
    return {ids.data(), ids.data() + ids.shape(0)};
}

// A cell as (kind, value): 0 missing (None), 1 text, 2 integer, 3 real,
// 4 bool; the value travels with its every bit.
py::tuple cell_object(const EcsvCell& cell) {
    // The numbers are a contract with cell_of, which turns them back into cells; a new kind has to
    // be added in both.
    switch (cell.kind) {
        case EcsvCell::Kind::Missing:
            return py::make_tuple(0, py::none());
        case EcsvCell::Kind::Text:
            return py::make_tuple(1, cell.text);
        case EcsvCell::Kind::Integer:
            return py::make_tuple(2, cell.integer);
        case EcsvCell::Kind::Real:
            return py::make_tuple(3, cell.real);
        case EcsvCell::Kind::Bool:
            return py::make_tuple(4, cell.boolean);
    }
    return py::make_tuple(0, py::none());
}

// The inverse of cell_object: the number decides which C++ type the value is cast to, so 2 reads
// an int64 and 3 a double. A number outside 1 to 4 gives a missing cell.
EcsvCell cell_of(py::handle object) {
    const py::tuple pair = py::reinterpret_borrow<py::object>(object).cast<py::tuple>();
    switch (pair[0].cast<int>()) {
        case 1:
            return text_cell(pair[1].cast<std::string>());
        case 2:
            return integer_cell(pair[1].cast<int64_t>());
        case 3:
            return real_cell(pair[1].cast<double>());
        case 4:
            return bool_cell(pair[1].cast<bool>());
        default:
            return missing_cell();
    }
}

// Gives the status name, the row as ECSV text and the cells as pairs, the last in the form that
// BatchTable::add reads. It creates Python objects, so the interpreter lock must be held.
py::tuple row_object(const std::vector<EcsvCell>& cells, CatalogueStatus status) {
    py::list values;
    for (const EcsvCell& cell : cells) values.append(cell_object(cell));
    return py::make_tuple(std::string(status_name(status)), ecsv_row(cells), py::tuple(values));
}

}  // namespace

// The state of one results table between calls. open turns true only once the table has been
// opened, and finish relies on it.
struct BatchTable::Held {
    RunContext run;
    std::vector<ResultColumn> columns;
    ResultsTable table;
    bool open = false;
};

BatchTable::BatchTable(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& names)
    : held(std::make_unique<Held>()) {
    RunContext& run = held->run;
    parse_arguments(arguments, names, run);
    if (makes_fits(run)) run.interpreter = fit_interpreter(run.options.python);
    held->columns = run_result_columns(run.options);
    const std::string& folder = run.options.output_dir;
    // The lock is asked for before the table is opened, so a refusal here leaves
    // open_results_table uncalled.
    if (const std::string problem = lock_results_folder(held->table, folder); !problem.empty()) {
        refuse(problem);
    }
    std::string note;
    try {
        note = open_results_table(held->table, folder, result_table_columns(held->columns),
                                  results_table_meta(run), run.options.overwrite);
    } catch (const StarprofileError& failure) {
        // A usage failure is reported by its detail alone, other kinds by their full description;
        // both reach Python as ValueError.
        refuse(failure.error().kind == ErrorKind::Usage ? failure.error().detail
                                                        : describe(failure.error()));
    }
    held->open = true;
    if (!note.empty()) {
        // A note does not stop the batch. The stack level of 2 places the warning at the caller of
        // the Python code that made this table.
        py::module_::import("warnings").attr("warn")(note, py::arg("stacklevel") = 2);
    }
}

// Defined here because unique_ptr can destroy Held only where its type is complete.
BatchTable::~BatchTable() = default;

void BatchTable::add(py::handle cells) {
    std::vector<EcsvCell> row;
    for (const py::handle cell : cells) row.push_back(cell_of(cell));
    // Tested before anything is added, so a row with the wrong number of cells leaves the table as
    // it was.
    if (row.size() != held->columns.size()) refuse("a row of another table");
    add_results_row(held->table, row);
}

void BatchTable::finish() {
    if (!held->open) return;
    // Cleared before the table is finished, so a second call does nothing, even when the first one
    // threw.
    held->open = false;
    finish_results_table(held->table);
}

py::tuple batch_plan(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& names) {
    RunContext run;
    parse_arguments(arguments, names, run);
    std::vector<CatalogueInput> inputs;
    if (const std::string problem = plan_catalogues(run.options, inputs); !problem.empty()) {
        refuse(problem);
    }
    if (makes_fits(run)) {
        run.interpreter = fit_interpreter(run.options.python);
        InterpreterCheck check;
        {
            // Other Python threads can run during the check. The block ends before the results are
            // examined, because raising Python errors needs the lock again.
            py::gil_scoped_release unlocked;
            check = check_fit_interpreter(run.interpreter);
        }
        if (check.signal != 0) throw py::error_already_set();
        if (!check.ready) {
            refuse(check.problem + ". The fits need Python 3 with NumPy, SciPy and Matplotlib: " +
                   kInterpreterRemedy);
        }
    }
    py::list catalogues;
    for (const CatalogueInput& input : inputs) {
        // The same three values, in the same order, that batch_row takes as path, parts and
        // folder.
        catalogues.append(py::make_tuple(input.path, input.parts, input.folder));
    }
    const std::string header =
        ecsv_header(result_table_columns(run_result_columns(run.options)), results_table_meta(run));
    return py::make_tuple(header, catalogues);
}

py::tuple batch_row(const std::vector<std::string>& arguments, const std::string& path,
                    const std::vector<std::string>& parts, const std::string& folder,
                    py::handle particles) {
    RunContext run;
    // The parts of this one catalogue take the place of the names of the whole batch.
    parse_arguments(arguments, parts, run);
    if (makes_fits(run)) run.interpreter = fit_interpreter(run.options.python);
    // The likelihood fits are made in the process; their plots by the
    // interpreter, whose absence leaves the fits and reports the plots missing.
    if (run.fits == RunFits::Likelihood && !run.options.no_plot) {
        run.interpreter = fit_interpreter(run.options.python);
        run.plots = true;
    }
    const CatalogueInput input{path, parts, folder};
    ParticleColumns columns;
    // Declared outside the try block so that what particle_input stores here lasts until
    // fill_particle_set has read the columns. The references are dropped at the end of the
    // function, when the lock is held again.
    py::object keep[4];
    std::vector<int64_t> ids;
    const bool in_memory = !particles.is_none();
    if (in_memory) {
        // Arrays that are no catalogue fail their row, as a bad file does.
        try {
            columns = particle_input(particles, py::none(), py::none(), py::none(), py::none(),
                                     kPlace, keep);
            ids = ids_of(particles);
        } catch (const py::builtin_exception& refusal) {
            // Catches pybind11's own exceptions, such as value_error; an error raised inside
            // Python arrives as error_already_set, which is of another type and passes on to the
            // caller.
            return failed_row(path, path + ": " + refusal.what());
        }
    }
    CatalogueResult result;
    int interrupt = 0;
    std::vector<EcsvCell> cells;
    {
        // Nothing in this block may touch a Python object. The destructor takes the lock back,
        // also when the analysis throws, before row_object runs.
        py::gil_scoped_release unlocked;
        if (in_memory) {
            ParticleSet set;
            fill_particle_set(columns, set);
            // Ids are used only when there is one for each particle; otherwise id64 stays as
            // fill_particle_set left it.
            if (static_cast<int64_t>(ids.size()) == set.count) set.id64 = std::move(ids);
            result = analyse_catalogue_particles(run, input, set, interrupt);
        } else {
            result = analyse_catalogue(run, input, interrupt);
        }
        cells = result_row(run_result_columns(run.options), result);
    }
    return row_object(cells, result.status);
}

py::tuple failed_row(const std::string& name, const std::string& message) {
    // No analysis is run: the name, status and message are set in an otherwise default result,
    // which then takes the same way through result_row and row_object as an analysed one.
    CatalogueResult result;
    result.catalogue = name;
    result.status = CatalogueStatus::Failed;
    result.message = message;
    return row_object(result_row(result_columns(), result), result.status);
}
