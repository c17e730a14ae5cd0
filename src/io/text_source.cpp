#include "io/text_source.h"
// placeholder, to be replaced
bool open_text_source(TextSource&, const char*, size_t) { return false; }
void attach_text_source(TextSource& s, int fd, size_t) { s.fd = fd; }
size_t refill_text_source(TextSource&, size_t&) { return 0; }
void close_text_source(TextSource&) {}
bool read_whole_line(TextSource&, std::string&) { return false; }
