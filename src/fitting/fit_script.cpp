#include "fitting/fit_script.h"
// placeholder, to be replaced
std::string fit_script_radius_line(double) { return ""; }
std::string fit_script_text(double) { return ""; }
bool write_fit_script(double) { return false; }
void run_fit_script() {}
