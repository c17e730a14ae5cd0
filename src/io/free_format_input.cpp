#include "io/free_format_input.h"
// placeholder, to be replaced
std::string_view read_status_text(ReadStatus) { return "?"; }
ReadStatus parse_real(std::string_view, double&) { return ReadStatus::BadReal; }
ReadStatus parse_integer(std::string_view, int32_t&) { return ReadStatus::BadInteger; }
ReadStatus read_values(TextSource&, const ValueKind*, int, int32_t*, double*) { return ReadStatus::EndOfFile; }
ReadStatus read_particle_record(TextSource&, int32_t&, double*) { return ReadStatus::EndOfFile; }
