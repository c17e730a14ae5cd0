#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "fitting/king66_structure.h"
#include "fitting/profile_fit.h"

/// The surface-density models of the fitting engine, evaluated from their
/// free parameters in the order of profile_model_parameters (natural values,
/// any one length unit: ie/sigma0/k in light per unit area, lengths in that
/// unit). Used by fit_profile and by the functions that draw a fitted model.

/// Evaluates one model; keeps the last few King (1966) structures it built,
/// so that a fit that varies r0 and sigma0 at one W0 builds it once. Not for
/// use by several threads at once.
class ProfileModelEvaluator {
  public:
    explicit ProfileModelEvaluator(ProfileModel model) : model_(model) {}

    ProfileModel model() const { return model_; }

    /// The model's light in each annulus [x_inner_j, x_outer_j) of a circle
    /// (multiply by the area factor for an ellipse): E(x_outer) - E(x_inner)
    /// written so that it keeps its relative precision far out. False when a
    /// parameter is outside the model's domain (NaN, n <= 0, W0 <= 0, ...).
    bool annulus_light(std::span<const double> p, std::span<const double> x_inner,
                       std::span<const double> x_outer, std::span<double> out);

    /// The surface density at radius x.
    double surface_density(std::span<const double> p, double x);

    /// Every reported parameter (profile_model_parameters) from the free ones.
    std::vector<double> reported(std::span<const double> p);

    /// The King (1966) structure of central potential w0.
    const King66Structure& king66(double w0);

  private:
    ProfileModel model_;
    struct Cached {
        double w0;
        std::unique_ptr<King66Structure> structure;
    };
    std::vector<Cached> cache_;
    size_t next_ = 0;
};

/// Sersic's b_n: P(2n, b_n) = 1/2.
double sersic_b(double n);
