// starprofile with the straightforward inner procedures: a full quicksort and
// walk for every cut radius and the scan over every annulus. Same dialogue,
// same output; the benchmark times it against the program and compares the
// files both write.
#include "driver/run.h"

int main() { return run_starprofile(RunPaths{.straightforward = true}); }
