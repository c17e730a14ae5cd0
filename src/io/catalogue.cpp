#include "io/catalogue.h"

#include <cstring>
#include <limits>

#include "driver/arrays.h"
#include "driver/run_end.h"
#include "io/console.h"
#include "io/free_format_input.h"
#include "io/output_forms.h"
#include "io/text_source.h"

namespace {

// Only this many characters of a line are looked at when counting; a line
// whose first non-space character stands further right does not count.
constexpr size_t kCountedColumns = 1024;

bool open_catalogue(TextSource& source, std::string_view input_filename, size_t buffer_bytes) {
    const std::string path = catalogue_path(input_filename);
    // A NUL would cut the path short and open some other file.
    if (path.find('\0') != std::string::npos) return false;
    return open_text_source(source, path.c_str(), buffer_bytes);
}

}  // namespace

std::string catalogue_path(std::string_view input_filename) {
    const size_t last = input_filename.find_last_not_of(' ');
    if (last == std::string_view::npos) return std::string();
    return std::string(input_filename.substr(0, last + 1));
}

int32_t count_particle_lines_up_to(std::string_view input_filename, int32_t limit,
                                   size_t buffer_bytes) {
    TextSource source;
    if (!open_catalogue(source, input_filename, buffer_bytes)) return 0;

    int64_t counted = 0;
    auto count_line = [&] {
        if (++counted > limit) {
            close_text_source(source);
            report_too_many_particles(catalogue_path(input_filename));
        }
    };
    // State of the line being scanned, carried across buffer refills: the
    // spaces seen so far, whether its fate is known (then only its LF is
    // looked for), and whether the last buffer ended in a CR of this line.
    size_t spaces = 0;
    bool decided = false;
    bool pending_cr = false;
    for (;;) {
        source.pos = source.end;
        size_t keep_from = source.end;
        // A read error ends the count like the end of the file.
        if (refill_text_source(source, keep_from) == 0) break;
        const char* p = source.buffer.data() + source.pos;
        const char* const end = source.buffer.data() + source.end;
        if (pending_cr) {
            pending_cr = false;
            if (*p == '\n') {
                ++p;  // CR LF ended a line of spaces
                spaces = 0;
            } else {
                count_line();
                decided = true;
            }
        }
        while (p < end) {
            if (decided) {
                const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
                if (lf == nullptr) break;
                p = static_cast<const char*>(lf) + 1;
                decided = false;
                spaces = 0;
                continue;
            }
            const char c = *p;
            if (c == ' ') {
                ++p;
                if (++spaces == kCountedColumns) decided = true;  // does not count
            } else if (c == '\n') {
                ++p;
                spaces = 0;
            } else if (c == '\r') {
                if (p + 1 == end) {
                    pending_cr = true;
                    ++p;
                } else if (p[1] == '\n') {
                    p += 2;
                    spaces = 0;
                } else {
                    count_line();
                    decided = true;
                    ++p;
                }
            } else {
                count_line();
                decided = true;
                ++p;
            }
        }
    }
    // A CR that ends the file is no line end: it is a character of the line.
    if (pending_cr) count_line();
    close_text_source(source);
    return static_cast<int32_t>(counted);
}

int32_t count_particle_lines(std::string_view input_filename) {
    return count_particle_lines_up_to(input_filename, std::numeric_limits<int32_t>::max(),
                                      kTextSourceBufferBytes);
}

void read_particles(std::string_view input_filename, ParticleSet& set) {
    TextSource source;
    if (!open_catalogue(source, input_filename, kTextSourceBufferBytes)) {
        console_write(FreeFormatLine({"Cannot open ", input_filename}));
        stop_run();
    }
    const int32_t count = set.count;
    int32_t* const id = set.id.data();
    double* const mass = set.mass.data();
    double* const aux1 = set.aux1.data();
    double* const x = set.x.data();
    double* const y = set.y.data();
    double* const z = set.z.data();
    double* const aux2 = set.aux2.data();
    double* const aux3 = set.aux3.data();
    double* const aux4 = set.aux4.data();
    for (int32_t i = 0; i < count; ++i) {
        double reals[8];
        if (read_particle_record(source, id[i], reals) != ReadStatus::Ok) {
            close_text_source(source);
            console_write(FreeFormatLine({"Error reading line", i + 1}));
            stop_run();
        }
        mass[i] = reals[0];
        aux1[i] = reals[1];
        x[i] = reals[2];
        y[i] = reals[3];
        z[i] = reals[4];
        aux2[i] = reals[5];
        aux3[i] = reals[6];
        aux4[i] = reals[7];
    }
    close_text_source(source);
}

void reserve_particle_arrays(ParticleSet& set, int32_t count) {
    const size_t n = static_cast<size_t>(count);
    set.count = count;
    set.id = reserve_integers(n, "read_catalogue (id)");
    set.mass = reserve_reals(n, "read_catalogue (mass)");
    set.aux1 = reserve_reals(n, "read_catalogue (aux1)");
    set.x = reserve_reals(n, "read_catalogue (x)");
    set.y = reserve_reals(n, "read_catalogue (y)");
    set.z = reserve_reals(n, "read_catalogue (z)");
    set.aux2 = reserve_reals(n, "read_catalogue (aux2)");
    set.aux3 = reserve_reals(n, "read_catalogue (aux3)");
    set.aux4 = reserve_reals(n, "read_catalogue (aux4)");
}

void read_catalogue(std::string_view input_filename, ParticleSet& set) {
    const int32_t count = count_particle_lines(input_filename);
    if (count == 0) {
        console_write(FreeFormatLine({"No particles read or file not found."}));
        stop_run();
    }
    reserve_particle_arrays(set, count);
    read_particles(input_filename, set);
    console_write(FreeFormatLine({"Read", count, "particles"}));
}
