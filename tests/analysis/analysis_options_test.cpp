// The optioned analysis on sampled systems: the projected and 3-D half-light
// radii of a Plummer sphere, the shape of a triaxial system, exact scaling
// with the length unit, the weightings, and which settings are classic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/analysis.h"
#include "base/error.h"
#include "support/generated_catalogue.h"

namespace {

AnalysisSettings log_iterative() {
    AnalysisSettings s;
    s.bins = BinKind::Log;
    s.annulus_count = 30;
    s.shape = ShapeMethod::Iterative;
    return s;
}

}  // namespace

TEST(AnalysisOptions, WhichSettingsAreClassicAndWhichGoTogether) {
    struct Row {
        const char* name;
        void (*change)(AnalysisSettings&);
        bool classic;
        const char* problem;
    };
    const Row rows[] = {
        {"defaults", [](AnalysisSettings&) {}, true, ""},
        {"length unit alone", [](AnalysisSettings& s) { s.length_unit = "pc"; }, true, ""},
        {"classic N = 0 stays classic", [](AnalysisSettings& s) { s.annulus_count = 0; }, true, ""},
        {"log bins", [](AnalysisSettings& s) { s.bins = BinKind::Log; }, false, ""},
        {"equal-number bins", [](AnalysisSettings& s) { s.bins = BinKind::EqualNumber; }, false,
         ""},
        {"rmin", [](AnalysisSettings& s) { s.rmin = 0.0; }, false, ""},
        {"rmax", [](AnalysisSettings& s) { s.rmax = 2.0; }, false, ""},
        {"quantile", [](AnalysisSettings& s) { s.rmax_quantile = 1.0; }, false, ""},
        {"iterative", [](AnalysisSettings& s) { s.shape = ShapeMethod::Iterative; }, false, ""},
        {"reduced", [](AnalysisSettings& s) { s.shape = ShapeMethod::Reduced; }, false, ""},
        {"mass", [](AnalysisSettings& s) { s.weight = Weighting::Mass; }, false, ""},
        {"number", [](AnalysisSettings& s) { s.weight = Weighting::Number; }, false, ""},
        {"weighted fit", [](AnalysisSettings& s) { s.fit = FitMethod::Weighted; }, false, ""},
        {"no annuli",
         [](AnalysisSettings& s) {
             s.annulus_count = 0;
             s.bins = BinKind::Log;
         },
         false, "the number of annuli must be at least 1"},
        {"negative rmin", [](AnalysisSettings& s) { s.rmin = -1.0; }, false,
         "rmin must be a finite value of at least 0"},
        {"rmax 0", [](AnalysisSettings& s) { s.rmax = 0.0; }, false,
         "rmax must be a finite value above 0"},
        {"both limits",
         [](AnalysisSettings& s) {
             s.rmax = 1.0;
             s.rmax_quantile = 0.5;
         },
         false, "rmax and rmax_quantile exclude each other"},
        {"quantile 0", [](AnalysisSettings& s) { s.rmax_quantile = 0.0; }, false,
         "rmax_quantile must lie in (0, 1]"},
        {"rmin above rmax",
         [](AnalysisSettings& s) {
             s.rmin = 2.0;
             s.rmax = 1.0;
         },
         false, "rmin must lie below rmax"},
        {"log from 0",
         [](AnalysisSettings& s) {
             s.rmin = 0.0;
             s.bins = BinKind::Log;
         },
         false, "log annuli need rmin above 0"},
    };
    for (const Row& row : rows) {
        AnalysisSettings s;
        row.change(s);
        EXPECT_EQ(settings_are_classic(s), row.classic) << row.name;
        EXPECT_EQ(settings_problem(s), row.problem) << row.name;
        if (*row.problem != '\0') {
            ParticleSet set = generated_particles("10 1");
            try {
                analyse_particles(set, s);
                ADD_FAILURE() << row.name << ": no failure";
            } catch (const StarprofileError& e) {
                EXPECT_EQ(e.error().kind, ErrorKind::Usage) << row.name;
                EXPECT_EQ(e.error().detail, row.problem) << row.name;
            }
        }
    }
    AnalysisSettings s = log_iterative();
    s.rmax_quantile = 0.99;
    s.weight = Weighting::Mass;
    s.fit = FitMethod::Weighted;
    EXPECT_EQ(settings_description(s),
              "k=1 p=3.5 N=30 bins=log rmin=default rmax=q0.99 shape=iterative weight=mass "
              "fit=weighted");
}

// The description and the profile tables' meta come from the same entries:
// the description writes reals as they are, the meta as YAML floats.
TEST(AnalysisOptions, SettingsTextsShareTheirEntries) {
    AnalysisSettings s;
    EXPECT_EQ(settings_description(s),
              "k=1 p=3.5 N=200 bins=linear rmin=default rmax=farthest shape=single "
              "weight=light fit=classic");
    s.k = 2.0;
    s.rmin = 0.125;
    s.rmax = 4.0;
    s.bins = BinKind::EqualNumber;
    EXPECT_EQ(settings_description(s),
              "k=2 p=3.5 N=200 bins=equal-number rmin=0.125 rmax=4 shape=single weight=light "
              "fit=classic");
    const std::vector<EcsvMeta> meta = profile_table_meta(s, "ac", "cat.txt");
    std::vector<std::string> texts;
    for (const EcsvMeta& entry : meta) {
        texts.push_back(entry.key + "=" + entry.value + (entry.number ? "#" : ""));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "catalogue=cat.txt", "plane=ac", "settings=" + settings_description(s),
                         "bins=equal-number", "annuli=200#", "weight=light", "shape=single",
                         "mass_to_light=2.0#", "exponent=3.5#"}));
}

// 10^6 particles of a Plummer sphere of scale a = 0.25 (truncated at 99.9 %
// of the mass, which moves the half-mass radius to 1.3036 a and the
// projected half-light radius by less than 0.1 %).
TEST(AnalysisOptions, PlummerSphereHalfLightRadii) {
    const double a = 0.25;
    ParticleSet set = generated_particles("1000000 2024");
    ASSERT_EQ(set.count, 1000000);
    for (const bool classic : {true, false}) {
        SCOPED_TRACE(classic ? "classic" : "log, iterative");
        ParticleSet copy = set;
        const Analysis r = analyse_particles(copy, classic ? AnalysisSettings{} : log_iterative());
        EXPECT_NEAR(r.r50, 1.305 * a, 0.01 * 1.305 * a);
        for (const double re : r.line_of_sight_re) EXPECT_NEAR(re, a, 0.01 * a);
        for (const PlaneResult& plane : r.planes) {
            EXPECT_NEAR(plane.re_circular, a, 0.01 * a);
            EXPECT_NEAR(plane.re_elliptical, a, 0.01 * a);
        }
    }
}

// True axis ratios 0.7 and 0.4 (a stretched, turned Plummer sphere): the
// single tensor inside the R50 sphere sees a rounder core; the iterated ones
// find the ratios and the axes.
TEST(AnalysisOptions, TriaxialSystemShape) {
    const ParticleSet set = generated_particles("300000 77 --stretch 1,0.7,0.4 --rotate 30,20,10");
    ASSERT_EQ(set.count, 300000);
    // The generator's long axis: Rz(10) Ry(20) Rx(30) applied to x.
    const double d = 3.141592653589793 / 180.0;
    const double long_axis[3] = {std::cos(20 * d) * std::cos(10 * d),
                                 std::cos(20 * d) * std::sin(10 * d), -std::sin(20 * d)};
    ParticleSet classic_set = set;
    const Analysis classic = analyse_particles(classic_set, AnalysisSettings{});
    const double classic_q = classic.axes.scales.b / classic.axes.scales.a;
    const double classic_s = classic.axes.scales.c / classic.axes.scales.a;
    EXPECT_GT(classic_q, 0.85);
    EXPECT_GT(classic_s, 0.6);

    struct Row {
        ShapeMethod method;
        double tolerance;  // relative
    };
    for (const Row row : {Row{ShapeMethod::Single, 1e-6}, Row{ShapeMethod::Iterative, 0.02},
                          Row{ShapeMethod::Reduced, 0.02}}) {
        SCOPED_TRACE(std::string(shape_method_name(row.method)));
        AnalysisSettings s;
        s.shape = row.method;
        s.bins = BinKind::Log;
        ParticleSet copy = set;
        const Analysis r = analyse_particles(copy, s);
        EXPECT_EQ(r.shape.method, row.method);
        EXPECT_TRUE(r.shape.converged);
        const double q = r.axes.scales.b / r.axes.scales.a;
        const double t = r.axes.scales.c / r.axes.scales.a;
        if (row.method == ShapeMethod::Single) {
            // Where the classic is, up to the rounding of its other units.
            EXPECT_NEAR(q, classic_q, row.tolerance);
            EXPECT_NEAR(t, classic_s, row.tolerance);
            EXPECT_EQ(r.shape.iterations, 1);
        } else {
            EXPECT_NEAR(q, 0.7, 0.7 * row.tolerance);
            EXPECT_NEAR(t, 0.4, 0.4 * row.tolerance);
            EXPECT_GT(r.shape.iterations, 2);
            const double(&e)[3][3] = r.axes.directions.e;
            const double along =
                e[0][0] * long_axis[0] + e[1][0] * long_axis[1] + e[2][0] * long_axis[2];
            EXPECT_GT(std::fabs(along), 0.999);
        }
        EXPECT_EQ(r.axes.scales.a, r.shape.axes.scales.a);
    }
}

// A catalogue scaled by 2^-10 and 2^12: every length the analysis gives is
// the unscaled one times that power, bit for bit; densities go with the
// inverse square.
TEST(AnalysisOptions, EveryLengthScalesExactlyWithTheUnit) {
    const ParticleSet base = generated_particles("20000 5 --stretch 1,0.8,0.6 --rotate 10,20,30");
    AnalysisSettings settings[3] = {log_iterative(), AnalysisSettings{}, AnalysisSettings{}};
    settings[1].bins = BinKind::EqualNumber;
    settings[1].shape = ShapeMethod::Reduced;
    settings[1].weight = Weighting::Number;
    settings[2].rmin = 0.01;
    settings[2].rmax_quantile = 0.95;
    settings[2].fit = FitMethod::Weighted;
    for (const AnalysisSettings& s : settings) {
        SCOPED_TRACE(settings_description(s));
        ParticleSet unit = base;
        const Analysis one = analyse_particles(unit, s);
        for (const int k : {-10, 12}) {
            SCOPED_TRACE(k);
            // rmin is a length: it scales with the catalogue.
            AnalysisSettings scaled_settings = s;
            if (s.rmin) scaled_settings.rmin = std::ldexp(*s.rmin, k);
            ParticleSet scaled = scaled_particles(base, k);
            const Analysis r = analyse_particles(scaled, scaled_settings);
            const auto expect_scaled = [k](double got, double want) {
                EXPECT_EQ(got, std::ldexp(want, k));
            };
            expect_scaled(r.r50, one.r50);
            expect_scaled(r.centre.x, one.centre.x);
            expect_scaled(r.axes.scales.a, one.axes.scales.a);
            expect_scaled(r.axes.scales.c, one.axes.scales.c);
            EXPECT_EQ(r.shape.iterations, one.shape.iterations);
            for (size_t axis = 0; axis < 3; ++axis) {
                expect_scaled(r.line_of_sight_re[axis], one.line_of_sight_re[axis]);
            }
            for (size_t p = 0; p < 3; ++p) {
                const PlaneResult& got = r.planes[p];
                const PlaneResult& want = one.planes[p];
                expect_scaled(got.re_circular, want.re_circular);
                expect_scaled(got.re_elliptical, want.re_elliptical);
                ASSERT_EQ(got.table.r_rep.size(), want.table.r_rep.size());
                for (size_t j = 0; j < got.table.r_rep.size(); ++j) {
                    expect_scaled(got.table.r_inner[j], want.table.r_inner[j]);
                    expect_scaled(got.table.r_outer[j], want.table.r_outer[j]);
                    expect_scaled(got.table.r_rep[j], want.table.r_rep[j]);
                    EXPECT_EQ(got.table.count[j], want.table.count[j]);
                    EXPECT_EQ(got.table.light[j], want.table.light[j]);
                    EXPECT_EQ(got.table.density[j], std::ldexp(want.table.density[j], -2 * k));
                    EXPECT_EQ(got.table.density_err[j],
                              std::ldexp(want.table.density_err[j], -2 * k));
                }
            }
            // The set comes back centred, in its own unit, with its lights.
            EXPECT_EQ(scaled.x[7], std::ldexp(unit.x[7], k));
            EXPECT_EQ(scaled.luminosity, unit.luminosity);
        }
    }
}

// Weighting by number is weighting by light when every light is 1, and by
// mass when L = m (p = 1): the same analysis, bit for bit, on Salpeter masses.
TEST(AnalysisOptions, WeightingsAreTheLightAnalysisWithOtherWeights) {
    const ParticleSet base = generated_particles("20000 9 --masses salpeter --stretch 1,0.8,0.5");
    struct Row {
        const char* name;
        Weighting weight;
        double p;          // of the light run it must equal
        bool unit_masses;  // the light run's masses all 1
    };
    for (const Row row :
         {Row{"mass", Weighting::Mass, 1.0, false}, Row{"number", Weighting::Number, 3.5, true}}) {
        SCOPED_TRACE(row.name);
        AnalysisSettings weighted = log_iterative();
        weighted.weight = row.weight;
        AnalysisSettings light = log_iterative();
        light.p = row.p;
        ParticleSet a = base;
        ParticleSet b = base;
        if (row.unit_masses) b.mass.assign(b.mass.size(), 1.0);
        const Analysis wa = analyse_particles(a, weighted);
        const Analysis lb = analyse_particles(b, light);
        EXPECT_EQ(wa.r50, lb.r50);
        EXPECT_EQ(wa.centre.y, lb.centre.y);
        EXPECT_EQ(wa.axes.scales.b, lb.axes.scales.b);
        EXPECT_EQ(wa.planes[1].re_elliptical, lb.planes[1].re_elliptical);
        EXPECT_EQ(wa.planes[2].table.density, lb.planes[2].table.density);
        EXPECT_EQ(wa.planes[2].table.light, lb.planes[2].table.light);
        // The luminosities themselves are left in the set: k m^3.5.
        EXPECT_EQ(a.luminosity[3], std::pow(a.mass[3], 3.5));
    }
}
