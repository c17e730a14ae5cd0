#pragma once

#include <vector>

/// The structure of a King (1966) model (the lowered isothermal sphere) of
/// central potential W0, in units of its King radius r0 and central density
/// rho0, and its projection.
///
/// Density: rho(W)/rho0 = e^W P(5/2, W) / (e^W0 P(5/2, W0)) (P the regularised
/// lower incomplete gamma function; 0 for W <= 0). Potential: W'' + (2/x) W' =
/// -9 rho(W)/rho0 with W(0) = W0, W'(0) = 0, integrated by classical
/// Runge-Kutta on a fixed grid in ln x (so that the structure is a smooth
/// function of W0) until W reaches 0 at the tidal radius xt.
/// Projection: Sigma(X) = 2 int_0^sqrt(xt^2 - X^2) rho(sqrt(X^2 + s^2)) ds by
/// Gauss-Legendre panels, tabulated on a grid in X together with the
/// projected enclosed mass M(X) = 2 pi int_0^X Sigma(Y) Y dY (Simpson between
/// grid points); both are read off by cubic Hermite interpolation. The
/// tabulation's relative error is below 1e-7 in M and Sigma inside 0.999 xt.
class King66Structure {
  public:
    /// REQUIRES: 0 < w0 <= 20.
    explicit King66Structure(double w0);

    double w0() const { return w0_; }
    /// Tidal radius in units of r0.
    double tidal_radius() const { return xt_; }
    /// Projected central surface density, units rho0 r0.
    double central_surface_density() const { return sigma_.front(); }
    /// Projected surface density at X (units of r0; 0 at and beyond xt).
    double surface_density(double x) const;
    /// Projected mass within the circle of radius X (units rho0 r0^3; the
    /// total at and beyond xt).
    double enclosed(double x) const;
    double total() const { return mass_.back(); }
    /// The radius of the circle holding the fraction f of the projected mass.
    double enclosed_radius(double f) const;
    /// rho/rho0 at radius x (units of r0).
    double density(double x) const;

  private:
    double w0_ = 0.0;
    double rho0_ = 0.0;
    // The potential on the grid s_k = s0 + k h, k = 0..: W and dW/ds.
    double xt_ = 0.0;
    std::vector<double> w_, dw_;
    // rho/rho0 and its derivative in s on the same grid.
    std::vector<double> rho_, drho_;
    // The projection on the grid X_k (X_0 = 0, X_last = xt).
    std::vector<double> x_, sigma_, mass_;
};
