// The fitting engine validated through the whole analysis: catalogues drawn
// by tools/make_catalogue from models whose truth it states (--describe and
// its arguments), analysed by analyse_particles into profile tables, then
// fitted. Each check is on the mean over seeds (against the tolerance and
// against its standard error) and on how often the 1-sigma intervals hold
// the truth. STARPROFILE_VALIDATION_SEEDS=N runs N seeds of each instead
// (the calibration tables of doc/fitting.md come from such runs).
//
// The bodies are elongated (--stretch 1,0.8,0.6, or a disc with y shrunk by
// 0.8) and measured with the iterative shape, so that the plane ab is the
// x-y plane and its ellipse the body's own: the elliptical radius along the
// first axis is then the radius of the round model. A sphere is no good
// here: its principal frame comes from noise, and its ab plane is by
// construction the projection with the widest core (r0 of W0 = 3 comes out
// 1.5 % large). What remains is the noise of the measured axis ratio q,
// which stretches lengths by (1 + q/q_true)/2 on average; the truths are
// compared after that stretch, q read from the table's own area factor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "fitting/profile_fit.h"
#include "support/generated_catalogue.h"
#include "support/run_program.h"

namespace {

constexpr bool kSanitized = built_with_address_sanitizer();

// The y stretch of every body here: the true axis ratio of its ab plane.
constexpr double kAxisRatio = 0.8;

int seeds(int suite) {
    const char* text = std::getenv("STARPROFILE_VALIDATION_SEEDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : suite;
}

struct PlaneFit {
    FitResult fit;
    double stretch = 1.0;      // (1 + q/q_true)/2 of the plane
    double area_factor = 1.0;  // the measured q: the model's light is q times its round total
    double total_light = 0.0;  // of every particle
};

// The ab plane of `set`, fitted with `model`.
PlaneFit fit_particles(ParticleSet set, AnalysisSettings settings, ProfileModel model) {
    PlaneFit out;
    if (set.count == 0) return out;
    settings.shape = ShapeMethod::Iterative;
    const Analysis analysis = analyse_particles(set, settings);
    const PlaneResult& plane = analysis.planes[0];
    EXPECT_TRUE(plane.present);
    const FitInput input = fit_input_from_table(plane.table);
    out.stretch = 0.5 * (1.0 + kAxisRatio / input.area_factor);
    out.area_factor = input.area_factor;
    out.total_light = analysis.total_light;
    out.fit = fit_profile(input, model);
    return out;
}

// The ab plane of the catalogue `arguments`, fitted with `model`.
PlaneFit fit_catalogue(const std::string& arguments, AnalysisSettings settings,
                       ProfileModel model) {
    return fit_particles(generated_particles(arguments), settings, model);
}

AnalysisSettings bins(BinKind kind, int32_t count) {
    AnalysisSettings s;
    s.bins = kind;
    s.annulus_count = count;
    return s;
}

// Values over seeds as ratios to their truths, their 1-sigma coverage, and
// the pulls (value - truth)/error.
struct Tally {
    std::vector<double> ratios, pulls;
    double error_sum = 0.0;
    int covered = 0;

    void add(double value, double error, double truth) {
        ratios.push_back(value / truth);
        pulls.push_back((value - truth) / error);
        error_sum += error / truth;
        covered += std::fabs(value - truth) <= error;
    }
    void add_to(Tally& pool) const {
        pool.covered += covered;
        pool.pulls.insert(pool.pulls.end(), pulls.begin(), pulls.end());
    }
    static double mean_of(const std::vector<double>& v) {
        double s = 0.0;
        for (const double x : v) s += x;
        return s / static_cast<double>(v.size());
    }
    static double sd_of(const std::vector<double>& v) {
        const double m = mean_of(v);
        double s = 0.0;
        for (const double x : v) s += (x - m) * (x - m);
        return std::sqrt(s / static_cast<double>(v.size() - 1));
    }
    double mean() const { return mean_of(ratios); }
    double sd() const { return sd_of(ratios); }
    double standard_error() const { return sd() / std::sqrt(static_cast<double>(ratios.size())); }
    double coverage() const { return double(covered) / static_cast<double>(pulls.size()); }
    // One line of the calibration table: mean and sd of value/truth, the mean
    // error/truth, the sd of the pulls and the coverage.
    void print(const std::string& what) const {
        std::printf("%-28s mean %.5f  sd %.5f  error %.5f  pull-sd %.2f  covered %d/%zu\n",
                    what.c_str(), mean(), ratios.size() > 1 ? sd() : 0.0,
                    error_sum / static_cast<double>(ratios.size()),
                    pulls.size() > 1 ? sd_of(pulls) : 0.0, covered, pulls.size());
    }
};

void expect_coverage(const Tally& pool) {
    std::printf("%-28s covered %d/%zu = %.3f\n", "pooled", pool.covered, pool.pulls.size(),
                pool.coverage());
    EXPECT_GE(pool.coverage(), 0.55);
    EXPECT_LE(pool.coverage(), 0.80);
}

}  // namespace

// King (1966) models of 10^5 particles, W0 = 3, 5, 7, 9, r0 = 1, over 200
// log annuli: 10 seeds each in the suite (about 11 s in Release), 50 for the
// calibration.
TEST(FitValidation, King66ModelsGiveTheirRadiiAndPotential) {
    if (kSanitized) GTEST_SKIP() << "catalogues of 10^5 particles: too slow under the sanitizer";
    const int n_seeds = seeds(10);
    Tally pool;
    for (const double w0 : {3.0, 5.0, 7.0, 9.0}) {
        const std::string model =
            "--model king --scale 1 --stretch 1,0.8,0.6 --w0 " + std::to_string(w0);
        const double rt = described_value("0 0 " + model, "tidal_radius");
        ASSERT_TRUE(std::isfinite(rt));
        Tally t_rt, t_r0, t_w0;
        double chi2r = 0.0;
        for (int seed = 1; seed <= n_seeds; ++seed) {
            // Seeds of their own for each model: the same seed gives the same
            // random numbers, mapped through another model.
            const int drawn = 1000 * int(w0) + seed;
            const PlaneFit p = fit_catalogue("100000 " + std::to_string(drawn) + " " + model,
                                             bins(BinKind::Log, 200), ProfileModel::King66);
            ASSERT_EQ(p.fit.status, FitStatus::Ok) << w0 << " " << seed << ": " << p.fit.reason;
            t_rt.add(p.fit.value("rt"), p.fit.error("rt"), rt * p.stretch);
            t_r0.add(p.fit.value("r0"), p.fit.error("r0"), p.stretch);
            t_w0.add(p.fit.value("w0"), p.fit.error("w0"), w0);
            chi2r += p.fit.chi2r / n_seeds;
        }
        SCOPED_TRACE("W0 = " + std::to_string(w0));
        const std::string label = "king66 W0=" + std::to_string(int(w0));
        t_rt.print(label + " rt");
        t_r0.print(label + " r0");
        t_w0.print(label + " w0");
        std::printf("%-28s chi2r %.3f\n", label.c_str(), chi2r);
        EXPECT_NEAR(t_rt.mean(), 1.0, 0.02);
        EXPECT_NEAR(t_r0.mean(), 1.0, 0.03);
        EXPECT_NEAR(t_w0.mean() * w0, w0, 0.15);
        EXPECT_LT(chi2r, 1.5);
        for (const Tally* t : {&t_rt, &t_r0, &t_w0}) {
            EXPECT_NEAR(t->mean(), 1.0, 3.5 * t->standard_error());
            t->add_to(pool);
        }
    }
    expect_coverage(pool);
}

// Sersic discs of 3000 particles, n = 1, 2, 4, Re = 1, over 200 log annuli
// and over 30 annuli of 100 particles each: 12 seeds each in the suite, 40
// for the calibration.
TEST(FitValidation, SmallSersicCataloguesGiveTheirIndexAndRadius) {
    const int n_seeds = seeds(kSanitized ? 3 : 12);
    Tally pool;
    for (const BinKind kind : {BinKind::Log, BinKind::EqualNumber}) {
        for (const double n : {1.0, 2.0, 4.0}) {
            const std::string model =
                "--model sersic --scale 1 --stretch 1,0.8,1 --sersic-n " + std::to_string(n);
            Tally t_n, t_re;
            for (int seed = 1; seed <= n_seeds; ++seed) {
                const int drawn = 10000 * int(kind) + 1000 * int(n) + seed;
                const PlaneFit p = fit_catalogue("3000 " + std::to_string(drawn) + " " + model,
                                                 bins(kind, kind == BinKind::Log ? 200 : 30),
                                                 ProfileModel::Sersic);
                ASSERT_NE(p.fit.status, FitStatus::NotFitted)
                    << n << " " << seed << ": " << p.fit.reason;
                t_n.add(p.fit.value("n"), p.fit.error("n"), n);
                t_re.add(p.fit.value("re"), p.fit.error("re"), p.stretch);
            }
            const std::string label =
                "sersic " + std::string(bin_kind_name(kind)) + " n=" + std::to_string(int(n));
            SCOPED_TRACE(label);
            t_n.print(label + " n");
            t_re.print(label + " re");
            if (kSanitized) continue;
            EXPECT_NEAR(t_n.mean(), 1.0, 0.03);
            EXPECT_NEAR(t_re.mean(), 1.0, 0.02);
            for (const Tally* t : {&t_n, &t_re}) {
                EXPECT_NEAR(t->mean(), 1.0, 3.5 * t->standard_error());
                t->add_to(pool);
            }
        }
    }
    if (!kSanitized) expect_coverage(pool);
}

// A Plummer sphere (a = 1) of 30000 particles with Salpeter masses from 0.1
// to 2 Msun, light L = m^3.5 (some 900 effective particles), fitted with
// EFF (gamma = 4 is Plummer) over 40 log annuli within the 99 % radius: the
// pulls of a and gamma across 20 seeds (40 for the calibration).
TEST(FitValidation, LightOfAMassSpectrumGivesHonestErrors) {
    if (kSanitized) GTEST_SKIP() << "many catalogues: too slow under the sanitizer";
    const int n_seeds = seeds(20);
    const std::string model = "--scale 1 --stretch 1,0.8,0.6 --masses salpeter --mass-range 0.1,2";
    AnalysisSettings settings = bins(BinKind::Log, 40);
    settings.rmax_quantile = 0.99;
    Tally t_a, t_gamma;
    for (int seed = 1; seed <= n_seeds; ++seed) {
        const PlaneFit p = fit_catalogue("30000 " + std::to_string(seed) + " " + model, settings,
                                         ProfileModel::Eff);
        ASSERT_NE(p.fit.status, FitStatus::NotFitted) << seed << ": " << p.fit.reason;
        t_a.add(p.fit.value("a"), p.fit.error("a"), p.stretch);
        t_gamma.add(p.fit.value("gamma"), p.fit.error("gamma"), 4.0);
    }
    t_a.print("eff light salpeter a");
    t_gamma.print("eff light salpeter gamma");
    for (const Tally* t : {&t_a, &t_gamma}) {
        EXPECT_GE(Tally::sd_of(t->pulls), 0.7);
        EXPECT_LE(Tally::sd_of(t->pulls), 1.4);
        EXPECT_NEAR(Tally::mean_of(t->pulls), 0.0, 3.5 / std::sqrt(double(n_seeds)));
    }
}

// Plummer spheres (a = 1) of 10^4 particles cut at 0.99999 of their mass
// (387 a), over 60 log annuli within the 99 % radius: a, and the model's
// light q * total against the catalogue's (over the mass fraction kept):
// 30 seeds in the suite, 100 for the calibration. As for the other models'
// normalisations, the light's error is left out of the coverage: it is the
// Poisson error, which holds the scatter of the number of particles that a
// catalogue of exactly N lacks (its pulls come out far below 1).
TEST(FitValidation, PlummerSpheresGiveTheirScaleAndLight) {
    const int n_seeds = seeds(kSanitized ? 2 : 30);
    constexpr double kKept = 0.99999;
    AnalysisSettings settings = bins(BinKind::Log, 60);
    settings.rmax_quantile = 0.99;
    Tally t_a, t_total, pool;
    for (int seed = 1; seed <= n_seeds; ++seed) {
        const PlaneFit p = fit_catalogue("10000 " + std::to_string(500 + seed) +
                                             " --scale 1 --stretch 1,0.8,0.6 --truncate 0.99999",
                                         settings, ProfileModel::Plummer);
        ASSERT_EQ(p.fit.status, FitStatus::Ok) << seed << ": " << p.fit.reason;
        t_a.add(p.fit.value("a"), p.fit.error("a"), p.stretch);
        t_total.add(p.fit.value("total") * p.area_factor, p.fit.error("total") * p.area_factor,
                    p.total_light / kKept);
    }
    t_a.print("plummer a");
    t_total.print("plummer q total");
    if (kSanitized) return;
    for (const Tally* t : {&t_a, &t_total}) {
        EXPECT_NEAR(t->mean(), 1.0, 0.01);
        EXPECT_NEAR(t->mean(), 1.0, 3.5 * t->standard_error());
    }
    t_a.add_to(pool);
    expect_coverage(pool);
}

// A disc of `n` particles whose surface density is the King (1962) law
// (core rc, tidal radius rt) along x and y / kAxisRatio, drawn by inverse
// transform of its enclosed light pi rc^2 k [ln(1+u) - 4C(sqrt(1+u) - 1) +
// C^2 u], u = R^2/rc^2, C = (1 + rt^2/rc^2)^(-1/2); z a thin uniform layer
// so that the disc's plane is the principal plane ab. Equal masses 1/n.
ParticleSet king62_disc(int64_t n, double rc, double rt, uint64_t seed) {
    const double ut = rt * rt / (rc * rc);
    const double c = 1.0 / std::sqrt(1.0 + ut);
    const auto enclosed = [c](double u) {
        return std::log1p(u) - 4.0 * c * (std::sqrt(1.0 + u) - 1.0) + c * c * u;
    };
    const double whole = enclosed(ut);
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    ParticleSet set;
    set.count = n;
    for (int64_t i = 0; i < n; ++i) {
        const double target = uniform(generator) * whole;
        double lo = 0.0, hi = ut;
        for (int step = 0; step < 64; ++step) {
            const double mid = 0.5 * (lo + hi);
            (enclosed(mid) < target ? lo : hi) = mid;
        }
        const double radius = rc * std::sqrt(0.5 * (lo + hi));
        const double phi = 2.0 * 3.141592653589793 * uniform(generator);
        set.mass.push_back(1.0 / static_cast<double>(n));
        set.x.push_back(radius * std::cos(phi));
        set.y.push_back(kAxisRatio * radius * std::sin(phi));
        set.z.push_back(0.02 * rc * (uniform(generator) - 0.5));
    }
    return set;
}

// King (1962) discs of 2 10^4 particles, rc = 1, rt = 10 and 30 (c = 1 and
// 1.48), over 80 log annuli: rc, rt and the model's light (k) against the
// formula's truth: 25 seeds each in the suite, 100 for the calibration; the
// coverage pools rc and rt (k, a normalisation, as the Plummer's light).
TEST(FitValidation, King62DiscsGiveTheirCoreAndTidalRadii) {
    const int n_seeds = seeds(kSanitized ? 2 : 25);
    Tally pool;
    for (const double rt : {10.0, 30.0}) {
        Tally t_rc, t_rt, t_k;
        for (int seed = 1; seed <= n_seeds; ++seed) {
            const ParticleSet disc =
                king62_disc(20000, 1.0, rt, 7000 * static_cast<uint64_t>(rt) + seed);
            const PlaneFit p = fit_particles(disc, bins(BinKind::Log, 80), ProfileModel::King62);
            ASSERT_EQ(p.fit.status, FitStatus::Ok) << rt << " " << seed << ": " << p.fit.reason;
            const double ut = rt * rt;
            const double c = 1.0 / std::sqrt(1.0 + ut);
            const double shape =
                std::log1p(ut) - 4.0 * c * (std::sqrt(1.0 + ut) - 1.0) + c * c * ut;
            // The round model's k for the disc's light, rc taken as stretched.
            const double k = p.total_light / (3.141592653589793 * p.stretch * p.stretch * shape);
            t_rc.add(p.fit.value("rc"), p.fit.error("rc"), p.stretch);
            t_rt.add(p.fit.value("rt"), p.fit.error("rt"), rt * p.stretch);
            t_k.add(p.fit.value("k") * p.area_factor, p.fit.error("k") * p.area_factor, k);
        }
        const std::string label = "king62 rt=" + std::to_string(int(rt));
        SCOPED_TRACE(label);
        t_rc.print(label + " rc");
        t_rt.print(label + " rt");
        t_k.print(label + " q k");
        if (kSanitized) continue;
        EXPECT_NEAR(t_rc.mean(), 1.0, 0.03);
        EXPECT_NEAR(t_rt.mean(), 1.0, 0.03);
        EXPECT_NEAR(t_k.mean(), 1.0, 0.03);
        for (const Tally* t : {&t_rc, &t_rt, &t_k}) {
            EXPECT_NEAR(t->mean(), 1.0, 3.5 * t->standard_error());
        }
        t_rc.add_to(pool);
        t_rt.add_to(pool);
    }
    if (!kSanitized) expect_coverage(pool);
}

// One catalogue in three units: every fitted length, surface density and
// error of every model scales exactly with the unit.
TEST(FitValidation, FitsScaleExactlyWithTheLengthUnit) {
    const ParticleSet base =
        generated_particles("20000 5 --model king --w0 5 --stretch 1,0.8,0.6 --scale 1");
    ASSERT_GT(base.count, 0);
    AnalysisSettings settings = bins(BinKind::Log, 60);
    std::vector<FitResult> reference;
    for (const int exponent : {0, -10, 12}) {
        ParticleSet set = scaled_particles(base, exponent);
        const Analysis analysis = analyse_particles(set, settings);
        const FitInput input = fit_input_from_table(analysis.planes[0].table);
        for (size_t m = 0; m < kProfileModels.size(); ++m) {
            const FitResult fit = fit_profile(input, kProfileModels[m]);
            SCOPED_TRACE(std::string(profile_model_name(fit.model)) + " at 2^" +
                         std::to_string(exponent));
            if (exponent == 0) {
                EXPECT_NE(fit.status, FitStatus::NotFitted) << fit.reason;
                reference.push_back(fit);
                continue;
            }
            const FitResult& ref = reference[m];
            EXPECT_EQ(fit.status, ref.status);
            EXPECT_EQ(fit.deviance, ref.deviance);
            for (size_t i = 0; i < fit.names.size(); ++i) {
                const std::string& name = fit.names[i];
                const int length_power =
                    name == "w0" || name == "c" || name == "n" || name == "gamma" || name == "total"
                        ? 0
                    : name == "sigma0" || name == "ie" || name == "k" ? -2
                                                                      : 1;
                EXPECT_EQ(profile_model_units(fit.model)[i].length, length_power) << name;
                const int e = length_power * exponent;
                EXPECT_EQ(fit.values[i], std::ldexp(ref.values[i], e)) << fit.names[i];
                EXPECT_EQ(fit.errors[i], std::ldexp(ref.errors[i], e)) << fit.names[i];
            }
        }
    }
}

// A start far from the data (a Sersic index of 0.5 against a profile of
// n = 4, whose outer annuli then expect some 1e-300 of a particle) is
// refused quietly: the solver's library writes nothing on standard error.
TEST(FitValidation, FitsWriteNothingOnStandardError) {
    ParticleSet set = generated_particles("3000 25 --model sersic --sersic-n 4 --stretch 1,0.8,1");
    ASSERT_GT(set.count, 0);
    AnalysisSettings settings = bins(BinKind::Log, 200);
    settings.shape = ShapeMethod::Iterative;
    const Analysis analysis = analyse_particles(set, settings);
    const FitInput input = fit_input_from_table(analysis.planes[0].table);
    char path[] = "/tmp/starprofile-fit-stderr-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    std::vector<FitResult> fits;
    for (const ProfileModel m : kProfileModels) fits.push_back(fit_profile(input, m));
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const off_t written = lseek(file, 0, SEEK_END);
    close(file);
    unlink(path);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(fits[0].status, FitStatus::Ok) << fits[0].reason;
}
