#pragma once

#include <cstdint>
#include <string>

#include "analysis/analysis.h"

/// The five answers of the console dialogue, after the defaults have been
/// applied. Filled once by ask_settings and only read afterwards: k, p and N
/// go straight into the analysis's settings, the rest is the classic's own.
struct RunSettings {
    /// Exactly 256 characters: the first answer line, cut or filled with blanks.
    std::string input_filename = std::string(256, ' ');
    /// k, p and annulus_count as answered (read_answers sets all three);
    /// every other setting the classic's.
    AnalysisSettings analysis;
    double max_fit_radius = 0.0;
};
