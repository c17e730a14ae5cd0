#include "fitting/king66_structure.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
// The potential's grid: ln x from ln(kStartRadius) in steps of kStep, far
// finer than the scale on which W changes (tabulation error ~ kStep^4).
constexpr double kStartRadius = 1e-3;
constexpr double kStep = 0.004;
// 1/Gamma(7/2) and 1/Gamma(5/2).
constexpr double kInvGamma72 = 0.30090063572547208;
constexpr double kInvGamma52 = 0.75225158931368020;

// e^W P(5/2, W): a series with positive terms for small W (no cancellation
// towards the tidal radius), the closed form erf and exp beyond.
double lowered_density(double w) {
    if (!(w > 0.0)) return 0.0;
    if (w < 2.0) {
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < 60; ++k) {
            term *= w / (2.5 + k);
            sum += term;
            if (term < 1e-17 * sum) break;
        }
        return kInvGamma72 * w * w * std::sqrt(w) * sum;
    }
    const double root = std::sqrt(w);
    return std::exp(w) * std::erf(root) - 2.0 / std::sqrt(kPi) * root * (1.0 + 2.0 * w / 3.0);
}

// d/dW of e^W P(5/2, W): e^W P(5/2, W) + W^(3/2) / Gamma(5/2).
double lowered_density_slope(double w) {
    if (!(w > 0.0)) return 0.0;
    return lowered_density(w) + kInvGamma52 * w * std::sqrt(w);
}

// Gauss-Legendre nodes and weights on [-1, 1], 8 points.
constexpr std::array<double, 4> kNodes = {0.1834346424956498, 0.5255324099163290,
                                          0.7966664774136267, 0.9602898564975363};
constexpr std::array<double, 4> kWeights = {0.3626837833783620, 0.3137066458778873,
                                            0.2223810344533745, 0.1012285362903763};

// Cubic Hermite on [0, 1] from the values and the derivatives (per unit t).
double hermite(double t, double f0, double d0, double f1, double d1) {
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + t) * d0 + (-2 * t3 + 3 * t2) * f1 +
           (t3 - t2) * d1;
}

}  // namespace

King66Structure::King66Structure(double w0) : w0_(w0), rho0_(lowered_density(w0)) {
    // y = (W, dW/ds) with s = ln x: dW/ds = D, dD/ds = -D - 9 x^2 rho/rho0.
    const auto derivative = [this](double s, const double y[2], double dy[2]) {
        const double x = std::exp(s);
        dy[0] = y[1];
        dy[1] = -y[1] - 9.0 * x * x * lowered_density(y[0]) / rho0_;
    };
    double s = std::log(kStartRadius);
    double y[2] = {w0 - 1.5 * kStartRadius * kStartRadius, -3.0 * kStartRadius * kStartRadius};
    w_.push_back(y[0]);
    dw_.push_back(y[1]);
    for (;;) {
        double k1[2], k2[2], k3[2], k4[2], t[2];
        derivative(s, y, k1);
        for (int i = 0; i < 2; ++i) t[i] = y[i] + 0.5 * kStep * k1[i];
        derivative(s + 0.5 * kStep, t, k2);
        for (int i = 0; i < 2; ++i) t[i] = y[i] + 0.5 * kStep * k2[i];
        derivative(s + 0.5 * kStep, t, k3);
        for (int i = 0; i < 2; ++i) t[i] = y[i] + kStep * k3[i];
        derivative(s + kStep, t, k4);
        for (int i = 0; i < 2; ++i) y[i] += kStep / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        s += kStep;
        w_.push_back(y[0]);
        dw_.push_back(y[1]);
        if (y[0] <= 0.0) break;
    }
    // The tidal radius: the root of the Hermite cubic of W in the last step,
    // by bisection (W falls monotonically there).
    const size_t last = w_.size() - 1;
    const double f0 = w_[last - 1], d0 = dw_[last - 1] * kStep;
    const double f1 = w_[last], d1 = dw_[last] * kStep;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        (hermite(mid, f0, d0, f1, d1) > 0.0 ? lo : hi) = mid;
    }
    xt_ = std::exp(std::log(kStartRadius) + (static_cast<double>(last - 1) + lo) * kStep);
    // The density and its slope in s on the grid, for the projection's many
    // evaluations.
    rho_.resize(w_.size());
    drho_.resize(w_.size());
    for (size_t k = 0; k < w_.size(); ++k) {
        rho_[k] = lowered_density(w_[k]) / rho0_;
        drho_[k] = lowered_density_slope(w_[k]) / rho0_ * dw_[k];
    }

    // The projection grid: geometric in X up to xt/2, then geometric in
    // xt - X down to 1e-5 xt, where Sigma falls as (xt - X)^3.
    x_.push_back(0.0);
    const double inner = std::min(1e-3, 1e-3 * xt_);
    const double half = 0.5 * xt_;
    const int n_inner = 160, n_outer = 60;
    for (int k = 0; k <= n_inner; ++k)
        x_.push_back(inner * std::pow(half / inner, double(k) / n_inner));
    for (int k = n_outer - 1; k >= 0; --k)
        x_.push_back(xt_ - half * std::pow(1e-5, double(n_outer - k) / n_outer));
    x_.push_back(xt_);
    sigma_.resize(x_.size());
    for (size_t k = 0; k < x_.size(); ++k) sigma_[k] = surface_density(x_[k]);
    mass_.assign(x_.size(), 0.0);
    for (size_t k = 1; k < x_.size(); ++k) {
        const double a = x_[k - 1], b = x_[k], m = 0.5 * (a + b);
        const double fa = a * sigma_[k - 1], fm = m * surface_density(m), fb = b * sigma_[k];
        mass_[k] = mass_[k - 1] + 2.0 * kPi * (b - a) / 6.0 * (fa + 4.0 * fm + fb);
    }
}

double King66Structure::density(double x) const {
    if (!(x < xt_)) return 0.0;
    if (x <= kStartRadius) return lowered_density(w0_ - 1.5 * x * x) / rho0_;
    const double u = (std::log(x) - std::log(kStartRadius)) / kStep;
    const size_t k = std::min(static_cast<size_t>(u), w_.size() - 2);
    return std::max(0.0, hermite(u - static_cast<double>(k), rho_[k], drho_[k] * kStep, rho_[k + 1],
                                 drho_[k + 1] * kStep));
}

double King66Structure::surface_density(double x) const {
    if (!(x < xt_)) return 0.0;
    const double end = std::sqrt((xt_ - x) * (xt_ + x));
    const double first = 0.1 * std::max(x, 1.0);
    double sum = 0.0;
    for (double a = 0.0; a < end;) {
        const double b = std::min(end, a + std::max(first, 0.3 * a));
        const double centre = 0.5 * (a + b), radius = 0.5 * (b - a);
        double panel = 0.0;
        for (size_t i = 0; i < kNodes.size(); ++i) {
            const double lo = centre - radius * kNodes[i], hi = centre + radius * kNodes[i];
            panel += kWeights[i] *
                     (density(std::sqrt(x * x + lo * lo)) + density(std::sqrt(x * x + hi * hi)));
        }
        sum += panel * radius;
        a = b;
    }
    return 2.0 * sum;
}

double King66Structure::enclosed(double x) const {
    if (!(x > 0.0)) return 0.0;
    if (!(x < xt_)) return mass_.back();
    const size_t k =
        static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin()) - 1;
    const double h = x_[k + 1] - x_[k];
    const double t = (x - x_[k]) / h;
    return hermite(t, mass_[k], 2.0 * kPi * x_[k] * sigma_[k] * h, mass_[k + 1],
                   2.0 * kPi * x_[k + 1] * sigma_[k + 1] * h);
}

double King66Structure::enclosed_radius(double f) const {
    const double target = f * mass_.back();
    double lo = 0.0, hi = xt_;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (enclosed(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}
