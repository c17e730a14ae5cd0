/*
 * Turns a model's free parameters into the light expected in each annulus, the surface density at
 * a radius and the list of reported parameters with their units. The light is a difference of
 * enclosed light, which Sersic, Plummer and EFF rearrange to keep its digits far out. King (1966)
 * values come from structures fetched through king66, whose small cache is the only state that
 * changes between calls.
 */
#include "fitting/profile_models.h"

#include <array>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How many King (1966) structures an evaluator keeps: the point of a fit and
// its two neighbours in W0 for the derivatives, and a trial step or two.
constexpr size_t kKingCacheSize = 6;

// Boost.Math reports what it cannot compute as NaN or infinity, never by an
// exception: the callers check the results.
using QuietPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>>;

// A surface density, a length, a pure number, a total of the weight.
constexpr ParameterUnit kDensity = {-2, 1}, kLength = {1, 0}, kNumber = {0, 0}, kTotal = {0, 1};
// Each list follows the order of profile_model_parameters; King (1966) starts with W0, so its
// density stands third, not first.
constexpr std::array<ParameterUnit, 3> kSersicUnits = {kDensity, kLength, kNumber};
constexpr std::array<ParameterUnit, 5> kKing66Units = {kNumber, kLength, kDensity, kLength,
                                                       kNumber};
constexpr std::array<ParameterUnit, 3> kKing62Units = {kDensity, kLength, kLength};
constexpr std::array<ParameterUnit, 3> kPlummerUnits = {kDensity, kLength, kTotal};
constexpr std::array<ParameterUnit, 3> kEffUnits = {kDensity, kLength, kNumber};

// The Sersic light in the annulus as a fraction of the total, from whichever
// of P and Q keeps its precision there.
double sersic_fraction(double n, double b, double re, double x_inner, double x_outer) {
    const double a = 2.0 * n;
    // An inner edge at or below zero counts as the centre, with no light inside it.
    const double t_inner = x_inner > 0.0 ? b * std::pow(x_inner / re, 1.0 / n) : 0.0;
    const double t_outer = b * std::pow(x_outer / re, 1.0 / n);
    const double p_inner = boost::math::gamma_p(a, t_inner, QuietPolicy());
    // Far out both P values are close to 1 and their difference would lose its digits, so once the
    // inner edge reaches the half-light radius the small complements Q = 1 - P are subtracted
    // instead, in reverse order.
    if (p_inner < 0.5) return boost::math::gamma_p(a, t_outer, QuietPolicy()) - p_inner;
    return boost::math::gamma_q(a, t_inner, QuietPolicy()) -
           boost::math::gamma_q(a, t_outer, QuietPolicy());
}

// King (1962): the enclosed light over pi rc^2 k at u = (R/rc)^2 <= ut.
double king62_enclosed(double u, double ut) {
    // With ut = 3 and u = 3 this is ln 4 - 4 (2 - 1)/2 + 3/4 = 0.136. The formula does not hold
    // past ut, so the caller caps the radius at rt.
    const double root_t = std::sqrt(1.0 + ut);
    return std::log1p(u) - 4.0 * (std::sqrt(1.0 + u) - 1.0) / root_t + u / (1.0 + ut);
}

// NaN fails the comparison, so it is refused along with zero, negative values and infinity.
bool positive(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

double sersic_b(double n) { return boost::math::gamma_p_inv(2.0 * n, 0.5, QuietPolicy()); }

std::span<const ParameterUnit> profile_model_units(ProfileModel model) {
    switch (model) {
        case ProfileModel::Sersic:
            return kSersicUnits;
        case ProfileModel::King66:
            return kKing66Units;
        case ProfileModel::King62:
            return kKing62Units;
        case ProfileModel::Plummer:
            return kPlummerUnits;
        case ProfileModel::Eff:
            return kEffUnits;
    }
    return kSersicUnits;
}

// Matches w0 exactly and builds a structure on a miss. Slots are replaced in turn, so the oldest
// goes first even if it was just used. The returned reference lasts until its slot is replaced;
// growth of the vector moves the pointer, not the structure.
const King66Structure& ProfileModelEvaluator::king66(double w0) {
    for (const Cached& c : cache_) {
        if (c.w0 == w0) return *c.structure;
    }
    auto structure = std::make_unique<King66Structure>(w0);
    if (cache_.size() < kKingCacheSize) {
        cache_.push_back({w0, std::move(structure)});
        return *cache_.back().structure;
    }
    Cached& slot = cache_[next_];
    next_ = (next_ + 1) % kKingCacheSize;
    slot = {w0, std::move(structure)};
    return *slot.structure;
}

// x_outer and out must be at least as long as x_inner, which sets the count. On false, out may be
// partly written.
bool ProfileModelEvaluator::annulus_light(std::span<const double> p,
                                          std::span<const double> x_inner,
                                          std::span<const double> x_outer, std::span<double> out) {
    const size_t k = x_inner.size();
    switch (model_) {
        case ProfileModel::Sersic: {
            const double ie = p[0], re = p[1], n = p[2];
            if (!positive(ie) || !positive(re) || !(n >= 0.05 && n <= 50.0)) return false;
            const double b = sersic_b(n);
            // The total 2 pi n ie re^2 e^b b^(-2n) Gamma(2n) is summed as logarithms because its
            // factors become extreme at large n. For n = 0.5 and ie = re = 1, b = 0.693 and the
            // total is 9.06.
            const double ln_total = std::log(2.0 * kPi * n) + std::log(ie) + 2.0 * std::log(re) +
                                    b - 2.0 * n * std::log(b) + std::lgamma(2.0 * n);
            const double total = std::exp(ln_total);
            if (!positive(total)) return false;
            for (size_t j = 0; j < k; ++j)
                out[j] = total * sersic_fraction(n, b, re, x_inner[j], x_outer[j]);
            break;
        }
        case ProfileModel::King66: {
            const double w0 = p[0], r0 = p[1], sigma0 = p[2];
            if (!(w0 > 0.05 && w0 <= 20.0) || !positive(r0) || !positive(sigma0)) return false;
            const King66Structure& king = king66(w0);
            // Scales the structure so that its central surface density becomes sigma0, with
            // lengths measured in r0.
            const double scale = sigma0 * r0 * r0 / king.central_surface_density();
            for (size_t j = 0; j < k; ++j) {
                const double inner = king.enclosed(x_inner[j] / r0);
                out[j] = scale * (king.enclosed(x_outer[j] / r0) - inner);
            }
            break;
        }
        case ProfileModel::King62: {
            const double kk = p[0], rc = p[1], rt = p[2];
            if (!positive(kk) || !positive(rc) || !positive(rt)) return false;
            const double ut = (rt / rc) * (rt / rc);
            const double scale = kPi * rc * rc * kk;
            for (size_t j = 0; j < k; ++j) {
                // An annulus wholly beyond rt gets ui = uo and so exactly zero light.
                const double ui = std::pow(std::min(x_inner[j], rt) / rc, 2.0);
                const double uo = std::pow(std::min(x_outer[j], rt) / rc, 2.0);
                out[j] = scale * (king62_enclosed(uo, ut) - king62_enclosed(ui, ut));
            }
            break;
        }
        case ProfileModel::Plummer: {
            const double sigma0 = p[0], a = p[1];
            if (!positive(sigma0) || !positive(a)) return false;
            const double scale = kPi * a * a * sigma0;
            for (size_t j = 0; j < k; ++j) {
                const double ui = (x_inner[j] / a) * (x_inner[j] / a);
                const double uo = (x_outer[j] / a) * (x_outer[j] / a);
                // This is uo/(1 + uo) - ui/(1 + ui) over a common denominator. With ui = 0 and uo
                // = 1 it gives 1/2: half the light lies within a.
                out[j] = scale * (uo - ui) / ((1.0 + uo) * (1.0 + ui));
            }
            break;
        }
        case ProfileModel::Eff: {
            const double sigma0 = p[0], a = p[1], gamma = p[2];
            if (!positive(sigma0) || !positive(a) || !(gamma > 0.0 && gamma < 100.0)) return false;
            const double eps = 0.5 * gamma - 1.0;
            const double scale = kPi * a * a * sigma0;
            for (size_t j = 0; j < k; ++j) {
                const double ui = (x_inner[j] / a) * (x_inner[j] / a);
                const double uo = (x_outer[j] / a) * (x_outer[j] / a);
                // ln(1 + uo) - ln(1 + ui) without the cancellation far out.
                const double dl = std::log1p((uo - ui) / (1.0 + ui));
                // At gamma = 2 eps is zero and the general form would be 0/0; its limit is the
                // logarithm. For gamma = 4, eps = 1, and ui = 0, uo = 1 give 1/2, as for Plummer.
                // Below gamma = 2 eps and the expm1 term change sign together, so the light stays
                // positive.
                out[j] = eps == 0.0 ? scale * dl
                                    : scale * std::exp(-eps * std::log1p(ui)) *
                                          (-std::expm1(-eps * dl)) / eps;
            }
            break;
        }
    }
    // Catches overflow, NaN edges and the NaN or infinity that the quiet Boost policy lets
    // through.
    for (size_t j = 0; j < k; ++j) {
        if (!std::isfinite(out[j])) return false;
    }
    return true;
}

double ProfileModelEvaluator::surface_density(std::span<const double> p, double x) {
    switch (model_) {
        case ProfileModel::Sersic: {
            const double b = sersic_b(p[2]);
            return p[0] * std::exp(-b * (std::pow(x / p[1], 1.0 / p[2]) - 1.0));
        }
        case ProfileModel::King66: {
            if (!(p[0] > 0.05 && p[0] <= 20.0)) return kNaN;
            const King66Structure& king = king66(p[0]);
            return p[2] * king.surface_density(x / p[1]) / king.central_surface_density();
        }
        case ProfileModel::King62: {
            // Without this cut the squared term would grow again beyond rt.
            if (!(x < p[2])) return 0.0;
            const double term = 1.0 / std::sqrt(1.0 + (x / p[1]) * (x / p[1])) -
                                1.0 / std::sqrt(1.0 + (p[2] / p[1]) * (p[2] / p[1]));
            return p[0] * term * term;
        }
        case ProfileModel::Plummer: {
            const double u = 1.0 + (x / p[1]) * (x / p[1]);
            return p[0] / (u * u);
        }
        case ProfileModel::Eff:
            return p[0] * std::pow(1.0 + (x / p[1]) * (x / p[1]), -0.5 * p[2]);
    }
    return kNaN;
}

std::vector<double> ProfileModelEvaluator::reported(std::span<const double> p) {
    std::vector<double> values(p.begin(), p.end());
    if (model_ == ProfileModel::King66) {
        // A W0 outside the accepted range gives NaN for both rt and c. Otherwise xt = 10 and r0 =
        // 2 give rt = 20 and c = 1.
        const double xt = p[0] > 0.05 && p[0] <= 20.0 ? king66(p[0]).tidal_radius() : kNaN;
        values.push_back(p[1] * xt);
        values.push_back(std::log10(xt));
    } else if (model_ == ProfileModel::Plummer) {
        values.push_back(kPi * p[1] * p[1] * p[0]);
    }
    return values;
}
