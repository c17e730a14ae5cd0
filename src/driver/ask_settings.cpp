#include "driver/ask_settings.h"
// placeholder, to be replaced
RunSettings ask_settings(TextSource&) { return {}; }
void apply_defaults(RunSettings&) {}
