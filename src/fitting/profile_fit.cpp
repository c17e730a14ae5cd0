/*
 * Fits a parametric surface density model to annulus light by maximising a Poisson likelihood, and
 * evaluates the fitted model again at radii or over annuli. The input is first cut to the fitted
 * range, turned into effective counts and rescaled so that the half-light radius lies near 1. A
 * set of starts is ranked by deviance with the amplitude solved in closed form, and the cheapest
 * go to Ceres, whose residuals are signed roots of the deviance terms. The Fisher matrix at the
 * best point gives the covariance, which is carried to the reported parameters and then scaled
 * back to the profile's units. Failures come back as a result with a status, a reason and NaN
 * values instead of an exception.
 */
#include "fitting/profile_fit.h"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

#include "fitting/profile_models.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The step of the central differences on each internal parameter (a log or
// a pure number of order 1): truncation error ~1e-10, rounding ~1e-11.
constexpr double kStep = 1e-5;
// How many starts of the cheapest profiled deviance are polished by the
// solver.
constexpr size_t kPolishedStarts = 2;
// A start that uses up this many iterations counts as not converged and is dropped by fit_profile.
constexpr int kMaxIterations = 300;
// Below this expectation an annulus with light rules the model out: its
// deviance term (some 900 n) and derivative would leave the doubles.
constexpr double kLeastExpectation = 1e-200;

// In each of these name lists the free parameters come first, in the order of the internal
// parameter vector, and derived ones follow. Messages and free_values index by that order.
constexpr std::array<std::string_view, 3> kSersicNames = {"ie", "re", "n"};
// rt and c are derived from the three free parameters; fit_profile reads rt at index 3.
constexpr std::array<std::string_view, 5> kKing66Names = {"w0", "r0", "sigma0", "rt", "c"};
constexpr std::array<std::string_view, 3> kKing62Names = {"k", "rc", "rt"};
// total is derived, which is why this model has two free parameters although it reports three.
constexpr std::array<std::string_view, 3> kPlummerNames = {"sigma0", "a", "total"};
constexpr std::array<std::string_view, 3> kEffNames = {"sigma0", "a", "gamma"};

// For each free parameter: fitted as its logarithm (a positive scale) or as
// itself, and which one is the amplitude (set by the profiled likelihood at
// the starts).
struct InternalForm {
    // Indexed like the free parameters; the third entry has no effect for Plummer, which has two.
    std::array<bool, 3> logarithmic;
    size_t amplitude;
};

// The amplitude comes first except in King66, where it is the third parameter, so code must use
// the amplitude index and not assume 0.
InternalForm internal_form(ProfileModel model) {
    switch (model) {
        case ProfileModel::Sersic:
            return {{true, true, false}, 0};
        case ProfileModel::King66:
            return {{false, true, true}, 2};
        case ProfileModel::King62:
            return {{true, true, true}, 0};
        case ProfileModel::Plummer:
            return {{true, true, false}, 0};
        case ProfileModel::Eff:
            return {{true, true, false}, 0};
    }
    return {{true, true, false}, 0};
}

// Half the Poisson deviance term of effective count n at expectation m,
// n ln(n/m) - (n - m) >= 0, precise where m is close to n.
double half_deviance(double n, double m) {
    // The limit of n ln(n/m) as n goes to 0 is 0, leaving m. The general formula would compute 0
    // times minus infinity and give NaN.
    if (n == 0.0) return m;
    // With n = m (1 + u) the term becomes m ((1 + u) ln(1 + u) - u), which depends on the relative
    // excess u.
    const double u = (n - m) / m;
    // Near n = m the closed form subtracts almost equal numbers, so its series u^2/2 - u^3/6 +
    // u^4/12 is used. For m = 10000 and n = 10000.5, u = 5e-5 and the result is about 1.25e-5.
    if (std::fabs(u) < 1e-4) return m * u * u * (0.5 - u / 6.0 + u * u / 12.0);
    // Far from n the logarithms apart: n/m may not be representable.
    if (u > 1.0) return n * (std::log(n) - std::log(m)) - n + m;
    // For n = 50 and m = 100, u = -0.5 and this gives 100 (0.5 ln 0.5 + 0.5), about 15.34.
    return m * ((1.0 + u) * std::log1p(u) - u);
}

// The signed root of the deviance term and its derivative in m.
void deviance_residual(double n, double m, double& r, double& dr_dm) {
    // The square of r is the full deviance term 2g, so the solver's least squares cost, half the
    // sum of squares, equals half the deviance.
    const double g = half_deviance(n, m);
    const double root = std::sqrt(2.0 * g);
    // The sign follows n - m, which lets r pass through zero with a continuous slope; the bare
    // root would have a kink at m = n.
    r = n > m ? root : -root;
    const double u = (n - m) / m;
    if (std::fabs(u) < 1e-4) {
        // At m = n the quotient below is 0/0. Dividing the series of the root by |u| removes the
        // zero: for n = m = 100 the slope is -1/sqrt(100) = -0.1.
        dr_dm = -1.0 / std::sqrt(m * (1.0 - u / 3.0 + u * u / 6.0));
    } else {
        // From r^2 = 2g and dg/dm = -(n - m)/m follows dr/dm = -(n - m)/(m r), negative on both
        // sides of n. For n = 0 and m = 8 the root is 4 and the slope -0.25, the derivative of
        // -sqrt(2m).
        dr_dm = -std::fabs(n - m) / m / root;
    }
}

// The annuli of the fitted range in fit units, and everything the
// likelihood needs of them.
struct FitData {
    // Parallel arrays with one entry per annulus kept by prepare. n is light divided by kappa, so
    // it need not be an integer.
    std::vector<double> x_inner, x_outer, n;
    // Area of an annulus as measured, relative to its full geometric ring; one factor serves all
    // annuli.
    double area_factor = 1.0;
    // Light per effective count: the sum of squared light over the sum of light. Dividing by it
    // gives counts whose variance matches their mean, as the Poisson deviance assumes.
    double kappa = 1.0;
    double unit = 1.0;  // the profile's length of one fit unit (a power of 2)
    // The exponent of unit, kept so that results can be scaled back with ldexp, without a rounding
    // multiplication.
    int unit_exponent = 0;
    // Bounds of the radii with light: the innermost positive edge, the
    // outermost edge, and the inner edge of the outermost annulus with light.
    double x_lo = 0.0, x_hi = 0.0, x_last_inner = 0.0;
    double x_half = 0.0;  // the radius that holds half of the light in range
};

// Evaluates the model's expected effective counts at internal parameters.
class Likelihood {
  public:
    // Keeps a reference to data, so the FitData must outlive this object. The evaluator is held by
    // value and reused for every evaluation.
    Likelihood(const FitData& data, ProfileModel model)
        : data_(data),
          evaluator_(model),
          form_(internal_form(model)),
          size_(profile_model_free_parameters(model)) {}

    size_t size() const { return size_; }
    const FitData& data() const { return data_; }
    ProfileModelEvaluator& evaluator() { return evaluator_; }

    // Undoes the internal form. Exponentiating keeps scales positive whatever step the solver
    // takes.
    std::vector<double> natural(const double* theta) const {
        std::vector<double> p(size_);
        for (size_t i = 0; i < size_; ++i)
            p[i] = form_.logarithmic[i] ? std::exp(theta[i]) : theta[i];
        return p;
    }

    // m_j for every annulus; false outside the model's domain or where an
    // annulus with light gets no expectation.
    bool expected(const double* theta, std::vector<double>& m) {
        m.resize(data_.n.size());
        const std::vector<double> p = natural(theta);
        if (!evaluator_.annulus_light(p, data_.x_inner, data_.x_outer, m)) return false;
        // Takes the light of a full ring to an effective count in the measured area: light 200
        // with area factor 0.5 and kappa 4 gives m = 25.
        const double scale = data_.area_factor / data_.kappa;
        for (size_t j = 0; j < m.size(); ++j) {
            m[j] *= scale;
            if (m[j] < 0.0) m[j] = 0.0;
            // An empty annulus may have zero expectation, as beyond a tidal radius, and then adds
            // nothing to the deviance; one with light may not.
            if (m[j] < kLeastExpectation && data_.n[j] > 0.0) return false;
        }
        return true;
    }

    double deviance(const std::vector<double>& m) const {
        double d = 0.0;
        // The factor 2 puts the sum on the chi-square scale that chi_square_p_value expects.
        for (size_t j = 0; j < m.size(); ++j) d += 2.0 * half_deviance(data_.n[j], m[j]);
        return d;
    }

    // d m_j / d theta_i by central differences, row-major (annuli x size).
    bool jacobian(const double* theta, std::vector<double>& jac) {
        const size_t k = data_.n.size();
        jac.assign(k * size_, 0.0);
        std::vector<double> t(theta, theta + size_), up, down;
        for (size_t i = 0; i < size_; ++i) {
            // The step grows with the parameter once its size passes 1: at theta = 4 it is 4e-5.
            const double h = kStep * std::max(1.0, std::fabs(theta[i]));
            t[i] = theta[i] + h;
            // Uses expected_any because a step may push an annulus with light just below
            // kLeastExpectation, which expected would refuse although the derivative exists. The
            // solver's bounds are not applied to the step either.
            const bool ok_up = expected_any(t.data(), up);
            t[i] = theta[i] - h;
            const bool ok_down = expected_any(t.data(), down);
            // Restored exactly before the next column, so that each column varies one parameter.
            t[i] = theta[i];
            if (!ok_up || !ok_down) return false;
            for (size_t j = 0; j < k; ++j) jac[j * size_ + i] = (up[j] - down[j]) / (2.0 * h);
        }
        return true;
    }

    // The amplitude that maximises the likelihood for the other parameters:
    // sum n / sum m at amplitude 1.
    bool profile_amplitude(std::vector<double>& theta) {
        // The expected counts are linear in the amplitude A, so the derivative of sum(n ln(A m) -
        // A m) vanishes at A = sum n / sum m. This takes one model evaluation and leaves the
        // solver a better start.
        const size_t a = form_.amplitude;
        theta[a] = form_.logarithmic[a] ? 0.0 : 1.0;
        std::vector<double> m;
        if (!expected_any(theta.data(), m)) return false;
        const double sum_m = std::accumulate(m.begin(), m.end(), 0.0);
        const double sum_n = std::accumulate(data_.n.begin(), data_.n.end(), 0.0);
        // Written as a negation so that a NaN sum is refused along with zero.
        if (!(sum_m > 0.0) || !std::isfinite(sum_m)) return false;
        // Stores a logarithm, which relies on internal_form marking every amplitude as
        // logarithmic. With sum n = 500 and sum m = 20 the amplitude is 25 and theta about 3.22.
        theta[a] = std::log(sum_n / sum_m);
        return true;
    }

  private:
    // As expected, without the feasibility check (for derivatives).
    bool expected_any(const double* theta, std::vector<double>& m) {
        // Fails only where the evaluator does; negative values are clipped to zero.
        m.resize(data_.n.size());
        const std::vector<double> p = natural(theta);
        if (!evaluator_.annulus_light(p, data_.x_inner, data_.x_outer, m)) return false;
        const double scale = data_.area_factor / data_.kappa;
        for (double& v : m) v = std::max(0.0, v * scale);
        return true;
    }

    const FitData& data_;
    ProfileModelEvaluator evaluator_;
    InternalForm form_;
    size_t size_;
};

// Presents the likelihood to Ceres as one residual per annulus and a single parameter block. It
// holds a reference to the Likelihood, which must outlive the solve, and calls its non-const
// methods from the const Evaluate, so concurrent calls would share one evaluator.
class DevianceCost final : public ceres::CostFunction {
  public:
    explicit DevianceCost(Likelihood& likelihood) : likelihood_(likelihood) {
        // Ceres takes the sizes from the base class, so they must be set before the cost is added
        // to a problem.
        set_num_residuals(static_cast<int>(likelihood.data().n.size()));
        mutable_parameter_block_sizes()->push_back(static_cast<int32_t>(likelihood.size()));
    }

    bool Evaluate(double const* const* parameters, double* residuals,
                  double** jacobians) const override {
        std::vector<double> m;
        // Returning false makes the solver reject the trial point. The starts have passed the same
        // test in fit_profile.
        if (!likelihood_.expected(parameters[0], m)) return false;
        const std::vector<double>& n = likelihood_.data().n;
        std::vector<double> dr(m.size());
        for (size_t j = 0; j < m.size(); ++j) {
            // A zero expectation reaches this line only with n = 0, since expected refuses the
            // rest. The term is then 0, while deviance_residual would divide by zero.
            if (m[j] == 0.0) {
                residuals[j] = 0.0;
                dr[j] = 0.0;
            } else {
                deviance_residual(n[j], m[j], residuals[j], dr[j]);
            }
        }
        // Ceres gets finite numbers or a refused point, never a NaN (which it
        // would report on standard error).
        for (size_t j = 0; j < m.size(); ++j) {
            if (!std::isfinite(residuals[j]) || !std::isfinite(dr[j])) return false;
        }
        // Ceres passes null pointers when it wants residuals alone, which spares the two model
        // evaluations per parameter.
        if (jacobians != nullptr && jacobians[0] != nullptr) {
            std::vector<double> jac;
            if (!likelihood_.jacobian(parameters[0], jac)) return false;
            const size_t p = likelihood_.size();
            for (size_t j = 0; j < m.size(); ++j) {
                for (size_t i = 0; i < p; ++i) {
                    // Chain rule from m to theta, in the row-major layout that Ceres reads and
                    // jacobian also uses.
                    jacobians[0][j * p + i] = dr[j] * jac[j * p + i];
                    if (!std::isfinite(jacobians[0][j * p + i])) return false;
                }
            }
        }
        return true;
    }

  private:
    Likelihood& likelihood_;
};

// Indexed by internal parameter, with lower and upper in internal form. An infinite entry means no
// bound and keeps an empty text.
struct Bounds {
    std::vector<double> lower, upper;
    std::vector<std::string> lower_text, upper_text;  // what each bound is
};

// Six significant digits, for messages: 1234567 becomes 1.23457e+06.
std::string number_text(double v) {
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

// Bounds of the internal parameters (amplitudes unbounded), from the radii
// with light.
Bounds bounds_of(ProfileModel model, const FitData& d) {
    const size_t p = profile_model_free_parameters(model);
    Bounds b{std::vector<double>(p, -kInf), std::vector<double>(p, kInf),
             std::vector<std::string>(p), std::vector<std::string>(p)};
    // For logarithmic parameters only: the bounds are stored as logarithms of fit units, while the
    // texts are in the profile's units. lo must be positive, which prepare ensures for x_lo.
    const auto length = [&](size_t i, double lo, double hi) {
        b.lower[i] = std::log(lo);
        b.upper[i] = std::log(hi);
        b.lower_text[i] = number_text(lo * d.unit);
        b.upper_text[i] = number_text(hi * d.unit);
    };
    // For parameters fitted as themselves and without a length unit, so that the text needs no
    // conversion.
    const auto plain = [&](size_t i, double lo, double hi) {
        b.lower[i] = lo;
        b.upper[i] = hi;
        b.lower_text[i] = number_text(lo);
        b.upper_text[i] = number_text(hi);
    };
    switch (model) {
        case ProfileModel::Sersic:
            length(1, d.x_lo / 100.0, d.x_hi * 100.0);
            plain(2, 0.2, 12.0);
            break;
        case ProfileModel::King66:
            // Leaves room inside the range 0 < w0 <= 20 that King66Structure requires, also for
            // the difference steps: at 14 the step is 1.4e-4.
            plain(0, 0.5, 14.0);
            length(1, d.x_lo / 100.0, d.x_hi * 10.0);
            break;
        case ProfileModel::King62:
            length(1, d.x_lo / 100.0, d.x_hi * 10.0);
            // The model is 0 beyond rt, so an rt at or inside this edge would leave light without
            // expectation. The factor 1 + 1e-9 keeps rt strictly outside.
            length(2, d.x_last_inner * (1.0 + 1e-9), d.x_hi * 1000.0);
            b.lower_text[2] += " (the inner edge of the outermost annulus with light)";
            break;
        case ProfileModel::Plummer:
            length(1, d.x_lo / 100.0, d.x_hi * 100.0);
            break;
        case ProfileModel::Eff:
            length(1, d.x_lo / 100.0, d.x_hi * 100.0);
            plain(2, 0.2, 20.0);
            break;
    }
    return b;
}

// Starting points (natural free parameters; the amplitude is profiled).
std::vector<std::vector<double>> starts_of(ProfileModel model, const FitData& d,
                                           ProfileModelEvaluator& evaluator) {
    std::vector<std::vector<double>> starts;
    const double h = d.x_half;
    switch (model) {
        case ProfileModel::Sersic:
            // re holds half the light by definition, so the measured half-light radius serves for
            // every n tried.
            for (const double n : {0.5, 1.0, 2.0, 4.0, 8.0}) starts.push_back({1.0, h, n});
            break;
        case ProfileModel::King66:
            for (const double w0 : {2.0, 4.0, 6.0, 8.0, 10.0}) {
                const King66Structure& king = evaluator.king66(w0);
                // The structure is in units of r0, so this places its half-mass circle at h. With
                // h = 0.8 and a half-mass radius of 2, r0 = 0.4; if the tidal radius is 10 and the
                // outermost light begins at 5, the next step raises r0 to 0.525.
                double r0 = h / king.enclosed_radius(0.5);
                // The tidal radius must reach the outermost light.
                r0 = std::max(r0, 1.05 * d.x_last_inner / king.tidal_radius());
                starts.push_back({w0, r0, 1.0});
            }
            break;
        case ProfileModel::King62:
            // Both tidal radii lie beyond the outermost light, so that no annulus with light
            // starts without expectation.
            for (const double rc : {0.2 * h, 0.5 * h})
                for (const double rt : {1.5 * d.x_hi, 4.0 * d.x_hi})
                    starts.push_back({1.0, rc, rt});
            break;
        case ProfileModel::Plummer:
            // The projected light of this model within R is total R^2/(R^2 + a^2), so a is itself
            // the half-light radius; the other two starts bracket it.
            for (const double a : {0.5 * h, h, 2.0 * h}) starts.push_back({1.0, a});
            break;
        case ProfileModel::Eff:
            // gamma = 4 makes this formula the Plummer one, for which a = h is the natural guess;
            // the other slopes lie on either side.
            for (const double a : {0.5 * h, h})
                for (const double g : {2.5, 4.0, 6.0}) starts.push_back({1.0, a, g});
            break;
    }
    return starts;
}

// Fills every statistic with NaN and sizes the arrays for all reported parameters. fit_profile
// also uses it as the blank that a successful fit overwrites.
FitResult unfitted(ProfileModel model, std::string reason, int64_t annuli_used) {
    FitResult r;
    r.model = model;
    r.status = FitStatus::NotFitted;
    r.reason = std::move(reason);
    for (const std::string_view name : profile_model_parameters(model)) r.names.emplace_back(name);
    const size_t k = r.names.size();
    r.values.assign(k, kNaN);
    r.errors.assign(k, kNaN);
    r.covariance.assign(k * k, kNaN);
    r.correlation.assign(k * k, kNaN);
    r.deviance = kNaN;
    r.chi2r = kNaN;
    r.p_value = kNaN;
    r.annuli_used = annuli_used;
    return r;
}

// The upper tail Q(dof/2, statistic/2), so small values mean a bad fit. dof must be positive. For
// dof = 2 it is exp(-statistic/2), about 0.05 at a statistic of 6.
double chi_square_p_value(double statistic, double dof) {
    return boost::math::gamma_q(0.5 * dof, 0.5 * statistic);
}

// The fitted range in fit units, or the reason there is none.
std::string prepare(const FitInput& in, FitData& d, int64_t& used) {
    // An empty return string means success. d is complete only then, while used is set as soon as
    // the range is cut, so that later refusals can report it.
    const size_t k = in.r_inner.size();
    if (in.r_outer.size() != k || in.count.size() != k || in.light.size() != k)
        return "the profile's columns differ in length";
    if (!(in.area_factor > 0.0 && std::isfinite(in.area_factor)))
        return "the annuli have no positive area";
    std::vector<double> r_in, r_out, light;
    for (size_t j = 0; j < k; ++j) {
        // An annulus must lie wholly within the limits: with fit_rmax = 10 one from 8 to 12 is
        // dropped. The negated comparisons also drop NaN edges when a limit is set.
        if (in.fit_rmin && !(in.r_inner[j] >= *in.fit_rmin)) continue;
        if (in.fit_rmax && !(in.r_outer[j] <= *in.fit_rmax)) continue;
        // Checked after the range cut, so that a bad annulus outside the range does not stop the
        // fit. The message counts annuli from 1 in the whole profile.
        if (!(in.r_inner[j] >= 0.0 && in.r_outer[j] > in.r_inner[j] &&
              std::isfinite(in.r_outer[j])))
            return "annulus " + std::to_string(j + 1) + " has no valid edges";
        if (!(in.light[j] >= 0.0 && std::isfinite(in.light[j])))
            return "annulus " + std::to_string(j + 1) + " has no valid light";
        r_in.push_back(in.r_inner[j]);
        r_out.push_back(in.r_outer[j]);
        light.push_back(in.light[j]);
    }
    used = static_cast<int64_t>(r_in.size());
    if (r_in.empty()) return "no annulus in the fitted range";
    double kappa = 1.0;
    // When both moments are zero the light is taken as plain counts with kappa 1. Otherwise N
    // entries of light 2 give 4N / 2N = 2, and the light divided by 2 returns N.
    if (in.light_sum != 0.0 || in.light_square_sum != 0.0) {
        kappa = in.light_square_sum / in.light_sum;
        if (!(kappa > 0.0 && std::isfinite(kappa))) return "the light moments are not valid";
    }
    const double total = std::accumulate(light.begin(), light.end(), 0.0);
    if (!(total > 0.0)) return "no light in the fitted range";

    // The radius of half the light, linear in area within its annulus.
    double cumulative = 0.0, half = r_out.back();
    // Relies on annuli ordered outwards. With edges 0, 1, 2 and light 10 and 30, half the total is
    // 20, so f = 10/30 in the second annulus and the radius is sqrt(1 + 3/3), about 1.414.
    for (size_t j = 0; j < light.size(); ++j) {
        if (cumulative + light[j] >= 0.5 * total && light[j] > 0.0) {
            const double f = (0.5 * total - cumulative) / light[j];
            half = std::sqrt(r_in[j] * r_in[j] + f * (r_out[j] * r_out[j] - r_in[j] * r_in[j]));
            break;
        }
        cumulative += light[j];
    }
    // Squares of very small radii can underflow to zero, and the starts take the logarithm of this
    // radius.
    if (!(half > 0.0)) half = r_out.front();
    int exponent = 0;
    // frexp writes half as a fraction in [0.5, 1) times a power of 2, so x_half falls in that
    // interval. For half = 37.2 the exponent is 6, the unit 64 and x_half 0.58125.
    std::frexp(half, &exponent);
    d.unit_exponent = exponent;
    d.unit = std::ldexp(1.0, exponent);
    d.area_factor = in.area_factor;
    d.kappa = kappa;
    d.x_half = std::ldexp(half, -exponent);
    // Both are overwritten below, because a positive total guarantees an annulus with light; that
    // makes the indexing after the loop valid.
    size_t first = light.size(), last = 0;
    for (size_t j = 0; j < light.size(); ++j) {
        d.x_inner.push_back(std::ldexp(r_in[j], -exponent));
        d.x_outer.push_back(std::ldexp(r_out[j], -exponent));
        d.n.push_back(light[j] / kappa);
        if (light[j] > 0.0) {
            first = std::min(first, j);
            last = j;
        }
    }
    // A central annulus starts at radius 0, whose logarithm could not serve as a bound, so its
    // outer edge stands in.
    d.x_lo = d.x_inner[first] > 0.0 ? d.x_inner[first] : d.x_outer[first];
    d.x_hi = d.x_outer[last];
    d.x_last_inner = d.x_inner[last];
    return {};
}

// The p-value with which a uniform surface density fits the annuli.
double flat_p_value(const FitData& d) {
    // Relative areas, without pi since it cancels in the ratio. The difference of squares is
    // factored to keep precision in thin annuli.
    std::vector<double> area(d.n.size());
    for (size_t j = 0; j < area.size(); ++j)
        area[j] = (d.x_outer[j] - d.x_inner[j]) * (d.x_outer[j] + d.x_inner[j]);
    const double sum_area = std::accumulate(area.begin(), area.end(), 0.0);
    const double sum_n = std::accumulate(d.n.begin(), d.n.end(), 0.0);
    double deviance = 0.0;
    for (size_t j = 0; j < area.size(); ++j)
        deviance += 2.0 * half_deviance(d.n[j], sum_n * area[j] / sum_area);
    // One degree of freedom goes to the fitted density. A high value means that the data show no
    // structure.
    return chi_square_p_value(deviance, static_cast<double>(area.size()) - 1.0);
}

}  // namespace

std::string_view profile_model_name(ProfileModel model) {
    switch (model) {
        case ProfileModel::Sersic:
            return "sersic";
        case ProfileModel::King66:
            return "king66";
        case ProfileModel::King62:
            return "king62";
        case ProfileModel::Plummer:
            return "plummer";
        case ProfileModel::Eff:
            return "eff";
    }
    return "sersic";
}

// Exact, case-sensitive match against profile_model_name, so the two directions cannot drift
// apart.
std::optional<ProfileModel> profile_model_from_name(std::string_view name) {
    for (const ProfileModel model : kProfileModels) {
        if (profile_model_name(model) == name) return model;
    }
    return std::nullopt;
}

std::string_view profile_model_formula(ProfileModel model) {
    switch (model) {
        case ProfileModel::Sersic:
            return "Sigma(R) = ie exp(-b_n ((R/re)^(1/n) - 1)) with P(2n, b_n) = 1/2, so that re "
                   "holds half the light";
        case ProfileModel::King66:
            return "Sigma(R) = sigma0 S(R/r0; W0)/S(0; W0), S the projection of the King (1966) "
                   "density rho ~ e^W P(5/2, W) with W'' + 2W'/r = -9 rho/rho(W0) in units of r0, "
                   "W(rt/r0) = 0, c = log10(rt/r0)";
        case ProfileModel::King62:
            return "Sigma(R) = k ((1 + (R/rc)^2)^(-1/2) - (1 + (rt/rc)^2)^(-1/2))^2 for R < rt, "
                   "0 beyond (King 1962)";
        case ProfileModel::Plummer:
            return "Sigma(R) = sigma0 (1 + R^2/a^2)^(-2), total = pi a^2 sigma0";
        case ProfileModel::Eff:
            return "Sigma(R) = sigma0 (1 + R^2/a^2)^(-gamma/2) (Elson, Fall and Freeman 1987)";
    }
    return "";
}

// The spans view constants with static storage and stay valid for the whole program.
std::span<const std::string_view> profile_model_parameters(ProfileModel model) {
    switch (model) {
        case ProfileModel::Sersic:
            return kSersicNames;
        case ProfileModel::King66:
            return kKing66Names;
        case ProfileModel::King62:
            return kKing62Names;
        case ProfileModel::Plummer:
            return kPlummerNames;
        case ProfileModel::Eff:
            return kEffNames;
    }
    return kSersicNames;
}

// The length p of the internal vector; Plummer has no shape parameter beside its amplitude and
// scale.
size_t profile_model_free_parameters(ProfileModel model) {
    return model == ProfileModel::Plummer ? 2 : 3;
}

std::string_view fit_status_name(FitStatus status) {
    switch (status) {
        case FitStatus::Ok:
            return "ok";
        case FitStatus::PoorFit:
            return "poor-fit";
        case FitStatus::AtBound:
            return "at-bound";
        case FitStatus::NotFitted:
            return "not-fitted";
    }
    return "not-fitted";
}

// A name the model does not report gives NaN, the same answer as for a model that was not fitted.
double FitResult::value(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return values[i];
    }
    return kNaN;
}

double FitResult::error(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return errors[i];
    }
    return kNaN;
}

// Copies the columns, then recovers from the table two things that the likelihood needs: the
// covered share of a ring and the moments of the light.
FitInput fit_input_from_table(const ProfileTable& table, std::optional<double> fit_rmax) {
    FitInput in;
    in.r_inner = table.r_inner;
    in.r_outer = table.r_outer;
    in.count = table.count;
    in.light = table.light;
    in.fit_rmax = fit_rmax;
    for (size_t j = 0; j < table.area.size() && j < table.r_outer.size(); ++j) {
        const double ring =
            kPi * (table.r_outer[j] - table.r_inner[j]) * (table.r_outer[j] + table.r_inner[j]);
        // The first usable annulus sets the factor for all. An area of 1.571 for a ring from 0 to
        // 1, whose full area is 3.142, gives 0.5.
        if (table.area[j] > 0.0 && ring > 0.0) {
            in.area_factor = table.area[j] / ring;
            break;
        }
    }
    // The density error times the area is taken as the root of the summed squared light. Four
    // sources of light 2 in area 8 have error 0.5, so root = 4 and its square 16 = 4 x 2^2. The
    // sums run over the whole table, so kappa does not depend on fit_rmax.
    for (size_t j = 0; j < table.light.size() && j < table.density_err.size(); ++j) {
        const double root =
            table.area[j] > 0.0 ? table.density_err[j] * table.area[j] : table.density_err[j];
        in.light_sum += table.light[j];
        in.light_square_sum += root * root;
    }
    return in;
}

FitResult fit_profile(const FitInput& input, ProfileModel model) {
    FitData data;
    int64_t used = 0;
    // From here on everything is in fit units until the results are scaled back with ldexp.
    const std::string problem = prepare(input, data, used);
    if (!problem.empty()) return unfitted(model, problem, used);
    const size_t p = profile_model_free_parameters(model);
    // Annuli without light do not count towards the minimum, though they do enter the likelihood
    // and the degrees of freedom.
    const size_t with_light = static_cast<size_t>(
        std::count_if(data.n.begin(), data.n.end(), [](double v) { return v > 0.0; }));
    if (with_light < p + kMinAnnuliBeyondParameters) {
        return unfitted(model,
                        "too few annuli with light (" + std::to_string(with_light) + ", at least " +
                            std::to_string(p + kMinAnnuliBeyondParameters) + " needed)",
                        used);
    }
    // Tested before any model fit: where a constant density describes the data, scale lengths are
    // not constrained.
    const double flat = flat_p_value(data);
    if (flat > kFlatProfilePValue) {
        return unfitted(model,
                        "flat profile: a uniform surface density fits as well (p-value " +
                            number_text(flat) + ")",
                        used);
    }

    Likelihood likelihood(data, model);
    const Bounds bounds = bounds_of(model, data);
    const InternalForm form = internal_form(model);
    // The starts, in internal form and inside the bounds, by their deviance
    // at the profiled amplitude.
    std::vector<std::pair<double, std::vector<double>>> ranked;
    for (const std::vector<double>& start : starts_of(model, data, likelihood.evaluator())) {
        std::vector<double> theta(p);
        for (size_t i = 0; i < p; ++i) {
            // The order matters: the logarithm is taken first because the bounds are in internal
            // form.
            theta[i] = form.logarithmic[i] ? std::log(start[i]) : start[i];
            // Ceres refuses a start outside its bounds. The amplitude has none and is replaced by
            // profile_amplitude just below.
            if (i != form.amplitude)
                theta[i] = std::clamp(theta[i], bounds.lower[i], bounds.upper[i]);
        }
        std::vector<double> m;
        // profile_amplitude must run first, since expected reads the amplitude it writes into
        // theta. A start that fails either is skipped, not fatal.
        if (!likelihood.profile_amplitude(theta) || !likelihood.expected(theta.data(), m)) continue;
        ranked.push_back({likelihood.deviance(m), theta});
    }
    if (ranked.empty())
        return unfitted(model, "no starting point where the model holds the light", used);
    // Compares deviances alone, so that ties do not go on to compare the parameter vectors.
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<double> best;
    double best_deviance = kInf;
    std::string solver_problem;
    for (size_t s = 0; s < std::min(kPolishedStarts, ranked.size()); ++s) {
        // A copy, because Ceres writes the solution into this storage.
        std::vector<double> theta = ranked[s].second;
        ceres::Problem problem_;
        // The problem owns the cost and deletes it at the end of each pass. The null loss keeps
        // plain squares, without which the cost would no longer be half the deviance.
        problem_.AddResidualBlock(new DevianceCost(likelihood), nullptr, theta.data());
        for (size_t i = 0; i < p; ++i) {
            if (std::isfinite(bounds.lower[i]))
                problem_.SetParameterLowerBound(theta.data(), static_cast<int>(i), bounds.lower[i]);
            if (std::isfinite(bounds.upper[i]))
                problem_.SetParameterUpperBound(theta.data(), static_cast<int>(i), bounds.upper[i]);
        }
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_QR;
        options.max_num_iterations = kMaxIterations;
        options.function_tolerance = 1e-13;
        options.gradient_tolerance = 1e-14;
        options.parameter_tolerance = 1e-12;
        options.logging_type = ceres::SILENT;
        options.minimizer_progress_to_stdout = false;
        // The cost works through one shared, mutable evaluator, so evaluations must not run in
        // parallel.
        options.num_threads = 1;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem_, &summary);
        // The message is kept but used only if no start succeeds; one failed start does not spoil
        // the other.
        if (summary.termination_type != ceres::CONVERGENCE) {
            solver_problem = "the solver did not converge (" + summary.message + ")";
            continue;
        }
        std::vector<double> m;
        // Recomputed because theta has moved since the start was ranked.
        if (!likelihood.expected(theta.data(), m)) continue;
        const double deviance = likelihood.deviance(m);
        if (deviance < best_deviance) {
            best_deviance = deviance;
            best = theta;
        }
    }
    // The generic text applies when a solve converged but its end point gave no usable
    // expectation.
    if (best.empty())
        return unfitted(model, solver_problem.empty() ? "the solver failed" : solver_problem, used);

    // The Fisher information of the effective counts and its inverse.
    std::vector<double> m, jac;
    likelihood.expected(best.data(), m);
    if (!likelihood.jacobian(best.data(), jac))
        return unfitted(model, "no derivatives at the optimum", used);
    // For Poisson counts the information is the sum over annuli of (dm/da)(dm/db)/m. It uses
    // expectations and first derivatives, not second derivatives of the deviance.
    Eigen::MatrixXd fisher =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
    for (size_t j = 0; j < m.size(); ++j) {
        // Annuli without expectation carry no information here, and dividing by m would spoil the
        // matrix.
        if (!(m[j] > 0.0)) continue;
        for (size_t a = 0; a < p; ++a)
            for (size_t b = 0; b < p; ++b)
                fisher(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) +=
                    jac[j * p + a] * jac[j * p + b] / m[j];
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(fisher);
    // Refuses a matrix that is not positive definite or whose eigenvalues spread over more than 14
    // decades, where the inverse would be mostly rounding. The negated comparisons catch NaN as
    // well.
    if (eigen.info() != Eigen::Success || !(eigen.eigenvalues().minCoeff() > 0.0) ||
        !(eigen.eigenvalues().minCoeff() > 1e-14 * eigen.eigenvalues().maxCoeff()))
        return unfitted(model, "no finite covariance: the parameters are degenerate", used);
    // The inverse from the decomposition V diag(1/lambda) V^T, reusing the eigenvalues just
    // tested.
    const Eigen::MatrixXd internal_cov = eigen.eigenvectors() *
                                         eigen.eigenvalues().cwiseInverse().asDiagonal() *
                                         eigen.eigenvectors().transpose();

    // The reported parameters (in fit units) and their Jacobian.
    ProfileModelEvaluator& evaluator = likelihood.evaluator();
    // Holds the free parameters followed by the derived ones, so r can exceed p.
    const std::vector<double> values = evaluator.reported(likelihood.natural(best.data()));
    const size_t r = values.size();
    Eigen::MatrixXd jr(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(p));
    std::vector<double> t = best;
    // Differentiates all reported values in the internal parameters, which covers the logarithms
    // and the derived quantities in one step.
    for (size_t i = 0; i < p; ++i) {
        const double h = kStep * std::max(1.0, std::fabs(best[i]));
        t[i] = best[i] + h;
        const std::vector<double> up = evaluator.reported(likelihood.natural(t.data()));
        t[i] = best[i] - h;
        const std::vector<double> down = evaluator.reported(likelihood.natural(t.data()));
        t[i] = best[i];
        for (size_t q = 0; q < r; ++q)
            jr(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(i)) =
                (up[q] - down[q]) / (2.0 * h);
    }
    // Linear error propagation. For a parameter fitted as its logarithm the derivative is its
    // value, so an error of 0.1 in the logarithm at a value of 20 becomes 2.
    const Eigen::MatrixXd cov = jr * internal_cov * jr.transpose();

    // The status stays NotFitted until one of the branches below sets it and returns.
    FitResult result = unfitted(model, "", used);
    const std::span<const ParameterUnit> units = profile_model_units(model);
    for (size_t a = 0; a < r; ++a) {
        // Each value is multiplied by 2 to its power of length times the exponent: with exponent
        // 6, a length of 0.75 becomes 48.
        result.values[a] = std::ldexp(values[a], units[a].length * data.unit_exponent);
        for (size_t b = 0; b < r; ++b) {
            const double c = cov(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
            // A covariance carries the units of both parameters, so their length powers add.
            result.covariance[a * r + b] =
                std::ldexp(c, (units[a].length + units[b].length) * data.unit_exponent);
            // Taken from the fit-unit matrix, since the scales cancel in the ratio.
            result.correlation[a * r + b] =
                c / std::sqrt(cov(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a)) *
                              cov(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(b)));
        }
        result.errors[a] = std::sqrt(result.covariance[a * r + a]);
    }
    result.deviance = best_deviance;
    // Counts every annulus in the range, also those without light, less the free parameters.
    result.dof = used - static_cast<int64_t>(p);
    result.chi2r = best_deviance / static_cast<double>(result.dof);
    result.p_value = chi_square_p_value(best_deviance, static_cast<double>(result.dof));

    const std::span<const std::string_view> names = profile_model_parameters(model);
    // Bounds are tested before fit quality, so a poor fit at a bound is reported as AtBound.
    // Values and errors stay filled in, and the first bound met supplies the reason.
    for (size_t i = 0; i < p; ++i) {
        // Measured in internal form, so for logarithmic parameters it is a tolerance on the
        // logarithm.
        const double tolerance = kAtBoundTolerance * std::max(1.0, std::fabs(best[i]));
        if (std::isfinite(bounds.lower[i]) && best[i] <= bounds.lower[i] + tolerance) {
            result.status = FitStatus::AtBound;
            result.reason = std::string(names[i]) + " at its lower bound " + bounds.lower_text[i];
            return result;
        }
        if (std::isfinite(bounds.upper[i]) && best[i] >= bounds.upper[i] - tolerance) {
            result.status = FitStatus::AtBound;
            result.reason = std::string(names[i]) + " at its upper bound " + bounds.upper_text[i];
            return result;
        }
    }
    // King (1966): the tidal radius must reach the outermost light, a bound
    // on r0 and W0 together that the solver meets as a wall.
    if (model == ProfileModel::King66 &&
        values[3] <= data.x_last_inner * (1.0 + 10.0 * kAtBoundTolerance)) {
        // values[3] is rt still in fit units, which is why it compares directly with x_last_inner
        // while the message multiplies by the unit.
        result.status = FitStatus::AtBound;
        result.reason = "rt at its lower bound " + number_text(data.x_last_inner * data.unit) +
                        " (the inner edge of the outermost annulus with light)";
        return result;
    }
    if (result.p_value < kPoorFitPValue) {
        result.status = FitStatus::PoorFit;
        result.reason = "deviance " + number_text(result.deviance) + " for " +
                        std::to_string(result.dof) + " degrees of freedom (p-value " +
                        number_text(result.p_value) + ", below " + number_text(kPoorFitPValue) +
                        ")";
        return result;
    }
    result.status = FitStatus::Ok;
    result.reason = "none";
    return result;
}

namespace {

// The free parameters of a fitted result in the profile's units.
bool free_values(const FitResult& fit, std::vector<double>& p) {
    // Depends on the free parameters leading the value list. The finiteness test turns away
    // results that were not fitted, whose values are NaN.
    const size_t k = profile_model_free_parameters(fit.model);
    if (fit.values.size() < k) return false;
    p.assign(fit.values.begin(), fit.values.begin() + static_cast<std::ptrdiff_t>(k));
    return std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Radii must be in the profile's own units, because the fitted values are. Without a usable fit
// the output keeps its length and holds NaN.
std::vector<double> model_surface_density(const FitResult& fit, std::span<const double> radius) {
    std::vector<double> out(radius.size(), kNaN);
    std::vector<double> p;
    if (!free_values(fit, p)) return out;
    ProfileModelEvaluator evaluator(fit.model);
    for (size_t j = 0; j < radius.size(); ++j) out[j] = evaluator.surface_density(p, radius[j]);
    return out;
}

// Covers every annulus of the input, also those outside the fitted range. The result is light, not
// effective counts: kappa is not divided out, so it compares directly with the light column.
std::vector<double> model_annulus_light(const FitResult& fit, const FitInput& input) {
    std::vector<double> out(input.r_inner.size(), kNaN);
    std::vector<double> p;
    if (!free_values(fit, p) || input.r_outer.size() != out.size()) return out;
    ProfileModelEvaluator evaluator(fit.model);
    if (!evaluator.annulus_light(p, input.r_inner, input.r_outer, out)) {
        // The evaluator may have written part of the output before failing, so all of it is reset.
        std::fill(out.begin(), out.end(), kNaN);
        return out;
    }
    for (double& v : out) v *= input.area_factor;
    return out;
}
