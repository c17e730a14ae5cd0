#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

/// The two lines the fit script writes for a plane, e.g.
///   Sersic: Ie=3.7119e+03, Re=0.2449, n=1.2954
///   King:   k=2.6198e+04, rc=0.1256, rt=1.4994
/// (the second line without a line end).

/// The six parameters in this order.
enum FitParameter : size_t { kSersicIe, kSersicRe, kSersicN, kKingK, kKingRc, kKingRt };
constexpr size_t kFitParameterCount = 6;

/// The parameter names as the summary writes them: Ie, Re, n, k, rc, rt.
extern const std::array<std::string_view, kFitParameterCount> kFitParameterNames;

struct FitSummary {
    /// Each value's text as written ("3.7119e+03") ...
    std::array<std::string, kFitParameterCount> texts;
    /// ... and the double nearest to it (nan and inf as Python writes them).
    std::array<double, kFitParameterCount> values{};
};

/// Reads a summary text. False when it is not the two lines above (a line
/// end or blanks after the second line are allowed).
bool parse_fit_summary(std::string_view text, FitSummary& summary);
