#include "driver/run.h"
// placeholder, to be replaced
int run_starprofile() { return 0; }
