#include "run/report.h"

#include <charconv>

#include "profiles/analysis.h"

namespace {

std::string shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string fixed(double value, int decimals) {
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : shortest(value);
}

std::string fit_line(const PlaneOutcome& plane) {
    const auto& t = plane.fit.texts;
    return "Sersic Ie=" + t[kSersicIe] + " Re=" + t[kSersicRe] + " n=" + t[kSersicN] +
           "; King k=" + t[kKingK] + " rc=" + t[kKingRc] + " rt=" + t[kKingRt];
}

}  // namespace

std::string catalogue_block(const CatalogueResult& r, bool fits) {
    std::string block = r.catalogue + ": " + std::to_string(r.particles) + " particles read\n";
    block += "  centre (x, y, z):      " + shortest(r.centre.x) + "  " + shortest(r.centre.y) +
             "  " + shortest(r.centre.z) + "\n";
    block += "  half-light radius R50: " + shortest(r.r50) + " (" + std::to_string(r.inside_r50) +
             " particles within)\n";
    block += "  axis scales a, b, c:   " + fixed(r.scales.a, 6) + "  " + fixed(r.scales.b, 6) +
             "  " + fixed(r.scales.c, 6) + "\n";
    block += "  axis ratios b/a, c/a:  " + fixed(r.scales.b / r.scales.a, 4) + "  " +
             fixed(r.scales.c / r.scales.a, 4) + "\n";
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const PlaneOutcome& p = r.planes[plane];
        block += "  plane " + std::string(kPlaneLabels[plane]) + ": ";
        if (!p.profiled) {
            block += "no profile (no extent in this plane)\n";
        } else if (!fits) {
            block += "profile written, not fitted\n";
        } else if (p.fitted) {
            block += fit_line(p) + "\n";
        } else {
            block += "fit missing\n";
        }
    }
    block += "  files in " + r.folder + "/\n\n";
    return block;
}
