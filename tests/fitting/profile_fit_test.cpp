// The fitting engine on profiles whose truth is known exactly: the King
// (1966) structure against the generator's own integration, noiseless
// profiles of every model, the verdicts of fits that cannot succeed, and the
// exact scaling of every fitted length.
#include "fitting/profile_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fitting/king66_structure.h"
#include "fitting/profile_models.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Log annuli from r_min to r_max, no light yet.
FitInput log_annuli(double r_min, double r_max, int count, double area_factor = 1.0) {
    FitInput in;
    in.area_factor = area_factor;
    in.r_inner.push_back(0.0);
    in.r_outer.push_back(r_min);
    for (int k = 0; k < count; ++k) {
        in.r_inner.push_back(r_min * std::pow(r_max / r_min, double(k) / count));
        in.r_outer.push_back(r_min * std::pow(r_max / r_min, double(k + 1) / count));
    }
    in.count.assign(in.r_inner.size(), 0);
    in.light.assign(in.r_inner.size(), 0.0);
    return in;
}

// The exact expected light of the model in every annulus, as the profile's
// light (a profile without noise); number weighting.
void fill_exact(FitInput& in, ProfileModel model, const std::vector<double>& p) {
    ProfileModelEvaluator evaluator(model);
    std::vector<double> light(in.r_inner.size());
    ASSERT_TRUE(evaluator.annulus_light(p, in.r_inner, in.r_outer, light));
    for (size_t j = 0; j < light.size(); ++j) {
        in.light[j] = light[j] * in.area_factor;
        in.count[j] = static_cast<int64_t>(std::llround(in.light[j]));
    }
}

}  // namespace

TEST(King66Structure, TidalRadiusAgreesWithTheGeneratorsIntegration) {
    // make_catalogue --describe for --scale 1 (its own Runge-Kutta in r).
    const struct {
        double w0, log10_rt;
    } cases[] = {{3.0, 0.672043}, {5.0, 1.029264}, {7.0, 1.527740}, {9.0, 2.118532}};
    for (const auto& c : cases) {
        const King66Structure king(c.w0);
        EXPECT_NEAR(std::log10(king.tidal_radius()), c.log10_rt, 2e-6) << c.w0;
        // The projection holds the whole mass: M(X) reaches its total at xt
        // smoothly, and the surface density at the centre is its slope.
        EXPECT_NEAR(king.enclosed(1e-3) / (kPi * 1e-6 * king.central_surface_density()), 1.0, 1e-5);
        EXPECT_EQ(king.enclosed(king.tidal_radius()), king.total());
        EXPECT_GT(king.enclosed(0.999 * king.tidal_radius()), 0.99999 * king.total());
    }
}

TEST(ProfileFit, RecoversEveryModelFromANoiselessProfile) {
    const struct {
        ProfileModel model;
        std::vector<double> truth;  // the free parameters
    } cases[] = {
        {ProfileModel::Sersic, {50.0, 1.3, 1.0}},   {ProfileModel::Sersic, {5.0, 0.7, 4.0}},
        {ProfileModel::King66, {6.0, 0.2, 3000.0}}, {ProfileModel::King62, {2000.0, 0.3, 5.0}},
        {ProfileModel::Plummer, {800.0, 0.5}},      {ProfileModel::Eff, {900.0, 0.4, 3.0}},
    };
    for (const auto& c : cases) {
        FitInput in = log_annuli(0.01, 8.0, 60, 0.8);
        fill_exact(in, c.model, c.truth);
        const FitResult fit = fit_profile(in, c.model);
        const std::string name(profile_model_name(c.model));
        ASSERT_EQ(fit.status, FitStatus::Ok) << name << ": " << fit.reason;
        EXPECT_EQ(fit.reason, "none");
        EXPECT_EQ(fit.annuli_used, 61);
        EXPECT_LT(fit.deviance, 1e-6) << name;
        for (size_t i = 0; i < c.truth.size(); ++i) {
            EXPECT_NEAR(fit.values[i] / c.truth[i], 1.0, 1e-5) << name << " " << fit.names[i];
            EXPECT_GT(fit.errors[i], 0.0);
        }
        for (size_t i = 0; i < fit.names.size(); ++i)
            EXPECT_NEAR(fit.correlation[i * fit.names.size() + i], 1.0, 1e-12);
        // The model drawn back gives the profile's light.
        const std::vector<double> back = model_annulus_light(fit, in);
        for (size_t j = 0; j < back.size(); ++j)
            EXPECT_NEAR(back[j], in.light[j], 1e-4 * in.light[j] + 1e-9);
    }
}

TEST(ProfileFit, King66ReportsTheTidalRadiusAndConcentration) {
    FitInput in = log_annuli(0.01, 8.0, 60);
    fill_exact(in, ProfileModel::King66, {7.0, 0.1, 1e4});
    const FitResult fit = fit_profile(in, ProfileModel::King66);
    ASSERT_EQ(fit.status, FitStatus::Ok) << fit.reason;
    const double xt = King66Structure(7.0).tidal_radius();
    EXPECT_NEAR(fit.value("rt") / (0.1 * xt), 1.0, 1e-5);
    EXPECT_NEAR(fit.value("c"), std::log10(xt), 1e-5);
    EXPECT_GT(fit.error("rt"), 0.0);
    EXPECT_TRUE(std::isnan(fit.value("none")));
}

TEST(ProfileFit, FitsThatCannotSucceedSaySoAndWhy) {
    // Too few annuli with light.
    FitInput few = log_annuli(0.1, 1.0, 3);
    fill_exact(few, ProfileModel::Plummer, {100.0, 0.3});
    FitResult fit = fit_profile(few, ProfileModel::Sersic);
    EXPECT_EQ(fit.status, FitStatus::NotFitted);
    EXPECT_EQ(fit.reason, "too few annuli with light (4, at least 5 needed)");
    EXPECT_TRUE(std::isnan(fit.values[0]));

    // A uniform surface density: nothing to measure a shape from.
    FitInput flat = log_annuli(0.1, 1.0, 30);
    for (size_t j = 0; j < flat.light.size(); ++j) {
        flat.light[j] =
            std::round(500.0 * (std::pow(flat.r_outer[j], 2) - std::pow(flat.r_inner[j], 2)));
        flat.count[j] = static_cast<int64_t>(flat.light[j]);
    }
    fit = fit_profile(flat, ProfileModel::King66);
    EXPECT_EQ(fit.status, FitStatus::NotFitted);
    EXPECT_EQ(fit.reason.rfind("flat profile: a uniform surface density fits as well", 0), 0u)
        << fit.reason;

    // A Sersic index beyond the model's bound.
    FitInput steep = log_annuli(0.001, 20.0, 60);
    fill_exact(steep, ProfileModel::Sersic, {1.0, 1.0, 16.0});
    fit = fit_profile(steep, ProfileModel::Sersic);
    EXPECT_EQ(fit.status, FitStatus::AtBound);
    EXPECT_EQ(fit.reason, "n at its upper bound 12");
    EXPECT_TRUE(std::isfinite(fit.value("n")));

    // One star far beyond a King model's tidal radius: rt must reach it,
    // and the fit is poor for it.
    FitInput stray = log_annuli(0.01, 8.0, 60);
    fill_exact(stray, ProfileModel::King66, {6.0, 0.1, 1e4});
    stray.light.back() = 1.0;
    stray.count.back() = 1;
    fit = fit_profile(stray, ProfileModel::King66);
    EXPECT_EQ(fit.status, FitStatus::PoorFit) << fit.reason;
    EXPECT_GT(fit.value("rt"), stray.r_inner.back());

    // The wrong model for many particles.
    FitInput plummer = log_annuli(0.01, 5.0, 60);
    fill_exact(plummer, ProfileModel::Sersic, {1e4, 1.0, 4.0});
    fit = fit_profile(plummer, ProfileModel::Plummer);
    EXPECT_EQ(fit.status, FitStatus::PoorFit);
    EXPECT_EQ(fit.reason.rfind("deviance ", 0), 0u) << fit.reason;
    EXPECT_LT(fit.p_value, kPoorFitPValue);
    EXPECT_GT(fit.chi2r, 10.0);

    // Input that is no profile.
    FitInput broken = log_annuli(0.1, 1.0, 30);
    fill_exact(broken, ProfileModel::Plummer, {100.0, 0.3});
    broken.r_outer[5] = std::nan("");
    fit = fit_profile(broken, ProfileModel::Plummer);
    EXPECT_EQ(fit.status, FitStatus::NotFitted);
    EXPECT_EQ(fit.reason, "annulus 6 has no valid edges");
    broken.r_outer.pop_back();
    EXPECT_EQ(fit_profile(broken, ProfileModel::Eff).reason,
              "the profile's columns differ in length");
    EXPECT_EQ(fit_profile(FitInput{}, ProfileModel::Eff).reason, "no annulus in the fitted range");
}

TEST(ProfileFit, TheFittedRangeTakesWholeAnnuliOnly) {
    FitInput in = log_annuli(0.01, 8.0, 60);
    fill_exact(in, ProfileModel::Plummer, {800.0, 0.5});
    in.fit_rmin = 0.02;
    in.fit_rmax = 4.0;
    const FitResult fit = fit_profile(in, ProfileModel::Plummer);
    int64_t inside = 0;
    for (size_t j = 0; j < in.r_inner.size(); ++j)
        inside += in.r_inner[j] >= 0.02 && in.r_outer[j] <= 4.0;
    EXPECT_EQ(fit.annuli_used, inside);
    EXPECT_NEAR(fit.value("a"), 0.5, 1e-6);
}

// Fits keep no state between calls: the same input gives the same bits,
// also when several threads fit at once.
TEST(ProfileFit, SameInputSameBitsOnAnyThread) {
    FitInput in = log_annuli(0.01, 8.0, 40, 0.7);
    fill_exact(in, ProfileModel::King66, {5.0, 0.3, 2000.0});
    for (size_t j = 0; j < in.light.size(); ++j) in.light[j] = std::round(in.light[j] * 1.1);
    std::vector<FitResult> alone;
    for (const ProfileModel m : kProfileModels) alone.push_back(fit_profile(in, m));
    std::vector<std::vector<FitResult>> together(4);
    std::vector<std::thread> threads;
    for (auto& results : together) {
        threads.emplace_back([&in, &results] {
            for (const ProfileModel m : kProfileModels) results.push_back(fit_profile(in, m));
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& results : together) {
        for (size_t m = 0; m < alone.size(); ++m) {
            EXPECT_EQ(results[m].status, alone[m].status);
            EXPECT_EQ(results[m].reason, alone[m].reason);
            EXPECT_EQ(std::memcmp(results[m].values.data(), alone[m].values.data(),
                                  alone[m].values.size() * sizeof(double)),
                      0);
            EXPECT_EQ(std::memcmp(results[m].covariance.data(), alone[m].covariance.data(),
                                  alone[m].covariance.size() * sizeof(double)),
                      0);
        }
    }
}
