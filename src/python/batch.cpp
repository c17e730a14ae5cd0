#include "python/batch.h"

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

void parse_arguments(const std::vector<std::string>& arguments, RunContext& run) {
    std::vector<const char*> argv = {kRunProgramName};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), run.options);
    if (line.outcome != CommandLineOutcome::Run) {
        refuse(line.outcome == CommandLineOutcome::Usage ? line.text
                                                         : "--help and --version make no run");
    }
    settle_run(run);
    run.silent = true;
}

bool makes_fits(const RunContext& run) {
    return run.fits == RunFits::Classic || run.fits == RunFits::Weighted;
}

}  // namespace

std::string batch_header(const std::vector<std::string>& arguments) {
    RunContext run;
    parse_arguments(arguments, run);
    if (const std::string problem = catalogue_list_problem(run.options); !problem.empty()) {
        refuse(problem);
    }
    if (makes_fits(run)) {
        run.interpreter = fit_interpreter(run.options.python);
        InterpreterCheck check;
        {
            py::gil_scoped_release unlocked;
            check = check_fit_interpreter(run.interpreter);
        }
        if (check.signal != 0) throw py::error_already_set();
        if (!check.ready) {
            refuse(check.problem + ". The fits need Python 3 with NumPy, SciPy and Matplotlib: " +
                   kInterpreterRemedy);
        }
    }
    return results_table_header(run);
}

py::tuple batch_row(const std::vector<std::string>& arguments, py::handle particles) {
    RunContext run;
    parse_arguments(arguments, run);
    if (run.options.catalogues.size() != 1) refuse("one catalogue a row");
    if (makes_fits(run)) run.interpreter = fit_interpreter(run.options.python);
    const std::string name = run.options.catalogues[0];
    ParticleColumns columns;
    py::object keep[4];
    const bool in_memory = !particles.is_none();
    if (in_memory) {
        // Arrays that are no catalogue fail their row, as a bad file does.
        try {
            columns = particle_input(particles, py::none(), py::none(), py::none(), py::none(),
                                     kPlace, keep);
        } catch (const py::builtin_exception& refusal) {
            return py::make_tuple(std::string(status_name(CatalogueStatus::Failed)),
                                  failed_row(name, name + ": " + refusal.what()));
        }
    }
    CatalogueResult result;
    int interrupt = 0;
    std::string row;
    {
        py::gil_scoped_release unlocked;
        if (in_memory) {
            ParticleSet set;
            fill_particle_set(columns, set);
            result = analyse_catalogue_particles(run, name, set, interrupt);
        } else {
            result = analyse_catalogue(run, name, interrupt);
        }
        row = ecsv_row(result_row(result_columns(), result));
    }
    return py::make_tuple(std::string(status_name(result.status)), row);
}

std::string failed_row(const std::string& name, const std::string& message) {
    CatalogueResult result;
    result.catalogue = name;
    result.status = CatalogueStatus::Failed;
    result.message = message;
    return ecsv_row(result_row(result_columns(), result));
}
