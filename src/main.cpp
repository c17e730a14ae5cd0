/*
 * Calls keep_freed_arrays before the run, whose result becomes the exit status.
 */
#include "base/arrays.h"
#include "driver/run.h"

int main() {
    keep_freed_arrays();
    return run_starprofile();
}
