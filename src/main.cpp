/*
 * Leaves the whole run to run_starprofile, whose result becomes the exit status.
 */
#include "driver/run.h"

int main() { return run_starprofile(); }
