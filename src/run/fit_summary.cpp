/*
 * Reads the fit script's summary in one pass, matching the fixed text before each value and
 * keeping the value both as written and as a double.
 */
#include "run/fit_summary.h"

#include <charconv>

const std::array<std::string_view, kFitParameterCount> kFitParameterNames = {"Ie", "Re", "n",
                                                                             "k",  "rc", "rt"};

namespace {

// The fixed text before each value, in order.
constexpr std::array<std::string_view, kFitParameterCount> kLeads = {
    "Sersic: Ie=", ", Re=", ", n=", "\nKing:   k=", ", rc=", ", rt="};

// A value as Python's format writes it: a finite number, nan, inf or -inf.
bool parse_value(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The whole text must be used up: "1.5x" stops at the x and is refused.
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

bool parse_fit_summary(std::string_view text, FitSummary& summary) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    size_t at = 0;
    for (size_t i = 0; i < kFitParameterCount; ++i) {
        // A text that ends early gives a shorter substring, which compares unequal.
        if (text.substr(at, kLeads[i].size()) != kLeads[i]) return false;
        at += kLeads[i].size();
        // The comma or line end stays unread because the next lead starts with it: "3.7119e+03"
        // stops before ", Re=". The last value takes all that remains.
        const size_t end = i + 1 < kFitParameterCount ? text.find_first_of(",\n", at) : text.size();
        if (end == std::string_view::npos) return false;
        const std::string_view value = text.substr(at, end - at);
        // Values read before a failure stay in `summary`, so it counts only when true is returned.
        if (!parse_value(value, summary.values[i])) return false;
        summary.texts[i].assign(value);
        at = end;
    }
    return true;
}
