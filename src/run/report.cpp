/*
 * Builds the block of plain text that the console shows for one catalogue. catalogue_block is the
 * entry: it adds the lines on the particles, centre, half-light radius, axes and shape from the
 * analysis, then the bootstrap's lines when there are any, then the planes' fits. The kind of fit
 * selects the source of a plane's line: the classic fit's own texts, the weighted fit's numbers
 * read through plane_fit_value and plane_fit_error, or the likelihood results model by model. The
 * text is returned to the caller; nothing is printed or stored here.
 */
#include "run/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis/analysis.h"

namespace {

// Every NaN is "nan", as in the table, whatever its sign bit.
std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    // The shortest round-trip form of a double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so 32 are enough and the error code needs no check.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    // The largest double has 309 digits before the point; with a sign, the point and 6 decimals
    // that makes 317 characters, within the 400. If more decimals overran the buffer, the shortest
    // form would stand in.
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : shortest(value);
}

std::string fit_line(const PlaneOutcome& plane) {
    // The classic fit's parameters are text already, so they appear as they came, without
    // rounding.
    const auto& t = plane.fit.texts;
    return "Sersic Ie=" + t[kSersicIe] + " Re=" + t[kSersicRe] + " n=" + t[kSersicN] +
           "; King k=" + t[kKingK] + " rc=" + t[kKingRc] + " rt=" + t[kKingRt];
}

// printf's %.<digits>g.
std::string significant(double value, int digits) {
    // printf may write a NaN whose sign bit is set as "-nan"; this keeps one spelling.
    if (std::isnan(value)) return "nan";
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

constexpr int kRadiusDigits = 4;
constexpr int kFitDigits = 5;
constexpr int kErrorDigits = 2;

// A fitted value with its error: both rounded to the error's second
// significant digit where that gives a plain decimal, else 5 and 2
// significant digits.
std::string with_error(double value, double error) {
    constexpr int kMostDecimals = 10;
    constexpr double kLargestPlain = 1e7;
    // The decimals come from the error's logarithm, so it must be finite and positive. The limit
    // of 1e7 on both numbers bounds the digits before the point, which keeps the text within its
    // buffer.
    if (std::isfinite(error) && error > 0.0 && std::isfinite(value) &&
        std::fabs(value) < kLargestPlain && error < kLargestPlain) {
        // An error of 0.0012 has log10 -2.92, floor -3, so 4 decimals: 0.2449+/-0.0012. An error
        // of 250 would give -1, which is raised to 0: whole numbers, no rounding to tens.
        const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(error))));
        // An error of 2e-10 would need 11 decimals and so falls through to the form in significant
        // digits.
        if (decimals <= kMostDecimals) {
            char text[96];
            std::snprintf(text, sizeof text, "%.*f+/-%.*f", decimals, value, decimals, error);
            return text;
        }
    }
    return significant(value, kFitDigits) + "+/-" + significant(error, kErrorDigits);
}

std::string weighted_value(const PlaneOutcome& plane, size_t parameter) {
    double value = 0.0;
    double error = 0.0;
    // No value gives "nan"; a value without an error is shown alone, with no "+/-".
    if (!plane_fit_value(plane, parameter, value)) return "nan";
    if (!plane_fit_error(plane, parameter, error)) return significant(value, kFitDigits);
    return with_error(value, error);
}

std::string weighted_fit_line(const PlaneOutcome& plane) {
    return "Sersic Ie=" + weighted_value(plane, kSersicIe) +
           " Re=" + weighted_value(plane, kSersicRe) + " n=" + weighted_value(plane, kSersicN) +
           "; King k=" + weighted_value(plane, kKingK) + " rc=" + weighted_value(plane, kKingRc) +
           " rt=" + weighted_value(plane, kKingRt);
}

// The bootstrap's lines: the errors of the direct quantities and the noise
// floor of the axis ratios.
std::string bootstrap_lines(const CatalogueResult& r) {
    // REQUIRES: r.bootstrap is set, which catalogue_block tests before the call.
    const BootstrapErrors& b = *r.bootstrap;
    std::string lines = "  bootstrap:             ";
    lines += std::to_string(b.resamples);
    lines += " resamples, seed ";
    lines += std::to_string(b.seed);
    lines += "\n    R50 +/- ";
    lines += significant(b.r50, kErrorDigits);
    lines += ", b/a +/- ";
    lines += significant(b.ratio_ba, kErrorDigits);
    lines += ", c/a +/- ";
    lines += significant(b.ratio_ca, kErrorDigits);
    lines += ", axes a b c +/-";
    for (const double angle : b.axis_angle_deg) {
        lines += ' ';
        lines += significant(angle, kErrorDigits);
    }
    lines += " deg\n    R_e circular/ellipt. +/-:";
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        lines += ' ';
        lines += kPlaneLabels[plane];
        lines += ' ';
        lines += significant(b.re_circular[plane], kErrorDigits);
        lines += '/';
        lines += significant(b.re_elliptical[plane], kErrorDigits);
    }
    lines += "\n    noise floor (a sphere of ";
    lines += std::to_string(r.particles);
    lines += " particles): b/a ";
    lines += fixed(b.sphere_ba, 4);
    lines += " +/- ";
    lines += significant(b.sphere_ba_spread, kErrorDigits);
    lines += ", c/a ";
    lines += fixed(b.sphere_ca, 4);
    lines += " +/- ";
    lines += significant(b.sphere_ca_spread, kErrorDigits);
    lines += '\n';
    return lines;
}

// The bootstrap errors of a likelihood fit's parameters, " [bootstrap +/- ...]".
std::string bootstrap_fit_text(const CatalogueResult& r, size_t plane, const FitResult& fit) {
    if (!r.bootstrap) return "";
    // The errors are stored by the model's position in kProfileModels, not by its name, so that
    // position is looked up first.
    size_t m = 0;
    while (m < kProfileModels.size() && kProfileModels[m] != fit.model) ++m;
    // Covers both a model that is not in the list (m is then its size) and a plane whose errors
    // were not filled for this model.
    if (m >= r.bootstrap->fit_errors[plane].size()) return "";
    const std::vector<double>& errors = r.bootstrap->fit_errors[plane][m];
    std::string text = " [bootstrap +/-";
    for (size_t k = 0; k < errors.size() && k < fit.names.size(); ++k) {
        text += ' ';
        text += fit.names[k];
        text += ' ';
        text += significant(errors[k], kErrorDigits);
    }
    text += ']';
    return text;
}

// One line a model: its parameters with errors, chi2r and the verdict.
std::string likelihood_lines(const CatalogueResult& r, size_t plane) {
    const std::string_view label = kPlaneLabels[plane];
    const PlaneOutcome& p = r.planes[plane];
    std::string lines;
    for (const FitResult& fit : p.fits) {
        std::string line = "  plane " + std::string(label) + " " +
                           std::string(profile_model_name(fit.model)) + ":";
        // Such a fit has no values to show, so the reason is all that is printed and the loop
        // moves on.
        if (fit.status == FitStatus::NotFitted) {
            lines += line + " not-fitted (" + fit.reason + ")\n";
            continue;
        }
        for (size_t i = 0; i < fit.names.size(); ++i) {
            line += " " + fit.names[i] + "=" + with_error(fit.values[i], fit.errors[i]);
        }
        line += "; chi2r " + significant(fit.chi2r, 3) + ", " +
                std::string(fit_status_name(fit.status));
        if (fit.status != FitStatus::Ok) line += " (" + fit.reason + ")";
        lines += line + bootstrap_fit_text(r, plane, fit) + "\n";
    }
    return lines;
}

std::string shape_text(const ShapeResult& shape) {
    std::string text(shape_method_name(shape.method));
    // The single method does not iterate, so a count and a verdict on convergence would mean
    // nothing.
    if (shape.method == ShapeMethod::Single) return text;
    text += " (" + std::to_string(shape.iterations) +
            (shape.iterations == 1 ? " iteration, " : " iterations, ") +
            (shape.converged ? "converged)" : "not converged)");
    return text;
}

// The text after "plane ab: " where no likelihood results are listed. A plane without a profile is
// reported first, whatever fits were asked for.
std::string plane_line(const PlaneOutcome& p, bool tables, RunFits fits) {
    if (!p.profiled) {
        return tables ? "no profile (no usable range of radii)"
                      : "no profile (no extent in this plane)";
    }
    switch (fits) {
        case RunFits::None:
            return tables ? "profile table written, not fitted" : "profile written, not fitted";
        case RunFits::NotOfTables:
            return "profile table written, not fitted (--fit weighted fits it)";
        case RunFits::Classic:
            return p.fitted ? fit_line(p) : "fit missing";
        // Reached just when the plane has no likelihood fits: catalogue_block lists existing ones
        // through likelihood_lines instead.
        case RunFits::Likelihood:
            return "profile table written, not fitted";
        case RunFits::Weighted:
            if (p.fitted) return weighted_fit_line(p);
            // The weighted script answered for this plane but gave no usable fit, so its reason is
            // shown; without an answer the fit counts as missing.
            if (p.weighted) return "not fitted: " + p.weighted_fit.reason;
            return "fit missing";
    }
    return "fit missing";
}

}  // namespace

std::string catalogue_block(const CatalogueResult& r, RunFits fits) {
    std::string block = r.catalogue + ": " + std::to_string(r.particles) + " particles read";
    // A catalogue without an analysis gets its first line alone; what follows reads the analysis.
    if (!r.analysis) return block + "\n";
    const Analysis& a = *r.analysis;
    if (a.particles != r.particles) block += ", " + std::to_string(a.particles) + " analysed";
    block += "\n";
    block += "  centre (x, y, z):      " + shortest(a.centre.x) + "  " + shortest(a.centre.y) +
             "  " + shortest(a.centre.z) + "\n";
    block += "  half-light radius R50: " + shortest(a.r50) + " (" + std::to_string(a.inside_r50) +
             " particles within)\n";
    const AxisScales& s = a.axes.scales;
    block += "  axis scales a, b, c:   " + fixed(s.a, 6) + "  " + fixed(s.b, 6) + "  " +
             fixed(s.c, 6) + "\n";
    // The ratios are taken from the full scales, not from the six decimals printed above.
    block += "  axis ratios b/a, c/a:  " + fixed(s.b / s.a, 4) + "  " + fixed(s.c / s.a, 4) + "\n";
    block += "  R_e circular/ellipt.: ";
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const PlaneResult& p = a.planes[plane];
        // The heading ends in one space, so the first plane adds one more to start in the same
        // column as the values above; later planes are set apart by two.
        block += (plane == 0 ? " " : "  ") + std::string(kPlaneLabels[plane]) + " " +
                 significant(p.re_circular, kRadiusDigits) + "/" +
                 significant(p.re_elliptical, kRadiusDigits);
    }
    block += "  shape " + shape_text(a.shape) + "\n";
    if (r.bootstrap) block += bootstrap_lines(r);
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const PlaneOutcome& p = r.planes[plane];
        if (fits == RunFits::Likelihood && p.profiled && !p.fits.empty()) {
            block += likelihood_lines(r, plane);
            continue;
        }
        block += "  plane " + std::string(kPlaneLabels[plane]) + ": " +
                 plane_line(p, r.tables, fits) + "\n";
    }
    block += "  files in " + r.folder + "/\n\n";
    return block;
}
