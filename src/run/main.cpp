/*
 * Hands the command line to run_starprofile_run, after calling keep_freed_arrays.
 */
#include "base/arrays.h"
#include "run/run.h"

int main(int argc, char** argv) {
    keep_freed_arrays();
    return run_starprofile_run(argc, argv);
}
