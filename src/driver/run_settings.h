#pragma once

#include <cstdint>
#include <string>

/// The five answers of the console dialogue, after the defaults have been
/// applied. Filled once by ask_settings and only read afterwards.
struct RunSettings {
    /// Exactly 256 characters: the first answer line, cut or filled with blanks.
    std::string input_filename = std::string(256, ' ');
    double k = 0.0;
    double p = 0.0;
    int32_t annulus_count = 0;
    double max_fit_radius = 0.0;
};
