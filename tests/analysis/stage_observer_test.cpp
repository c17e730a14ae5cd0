// What a front end hears through the stages: every stage once, in order,
// with the values of the result in the catalogue's unit (also where the
// stages run in units of their own); a failure thrown by the listener ends
// the analysis with the particles in the catalogue's unit; without the
// summaries the rest of the analysis is the same.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "structure/luminosity.h"
#include "support/generated_catalogue.h"

namespace {

struct Heard final : StageObserver {
    std::vector<std::string> order;
    Point3 centre;
    double r50 = 0.0;
    int64_t inside = 0;
    ShapeResult shape;
    std::array<PlaneResult, 3> planes;
    std::string fail_at;  // the stage whose call throws

    void heard(const std::string& stage) {
        order.push_back(stage);
        if (stage == fail_at) throw std::runtime_error("stopped at " + stage);
    }
    void centred(const Point3& c) override {
        centre = c;
        heard("centre");
    }
    void half_light(double r, int64_t n) override {
        r50 = r;
        inside = n;
        heard("R50");
    }
    void shaped(const ShapeResult& s) override {
        shape = s;
        heard("shape");
    }
    void profiled(size_t plane, const PlaneResult& result) override {
        planes.at(plane) = result;
        heard("plane " + std::string(kPlaneLabels.at(plane)));
    }
};

struct Case {
    const char* name;
    int unit_exponent;  // the catalogue's positions times 2^this
    void (*change)(AnalysisSettings&);
};

const Case kCases[] = {
    {"classic", 0, [](AnalysisSettings&) {}},
    {"classic, large unit", 60, [](AnalysisSettings&) {}},
    {"log annuli, iterative shape, small unit", -50,
     [](AnalysisSettings& s) {
         s.bins = BinKind::Log;
         s.annulus_count = 25;
         s.shape = ShapeMethod::Iterative;
     }},
    {"mass weights, large unit", 70, [](AnalysisSettings& s) { s.weight = Weighting::Mass; }},
};

const ParticleSet& base_catalogue() {
    static const ParticleSet set =
        generated_particles("20000 5 --masses salpeter --stretch 1,0.8,0.6 --rotate 10,20,30");
    return set;
}

}  // namespace

TEST(StageObserver, HearsEveryStageInOrderInTheCataloguesUnit) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AnalysisSettings settings;
        c.change(settings);
        ParticleSet set = scaled_particles(base_catalogue(), c.unit_exponent);
        Heard heard;
        const Analysis result = analyse_particles(set, settings, &heard);

        EXPECT_EQ(heard.order, (std::vector<std::string>{"centre", "R50", "shape", "plane ab",
                                                         "plane ac", "plane bc"}));
        EXPECT_EQ(heard.centre.x, result.centre.x);
        EXPECT_EQ(heard.centre.y, result.centre.y);
        EXPECT_EQ(heard.centre.z, result.centre.z);
        EXPECT_EQ(heard.r50, result.r50);
        EXPECT_EQ(heard.inside, result.inside_r50);
        EXPECT_EQ(heard.shape.iterations, result.shape.iterations);
        EXPECT_EQ(heard.shape.axes.scales.a, result.axes.scales.a);
        EXPECT_EQ(heard.shape.axes.scales.c, result.axes.scales.c);
        EXPECT_EQ(heard.shape.axes.directions.e[0][0], result.axes.directions.e[0][0]);
        for (size_t p = 0; p < 3; ++p) {
            const PlaneResult& got = heard.planes[p];
            const PlaneResult& want = result.planes[p];
            ASSERT_TRUE(want.present);
            EXPECT_EQ(got.present, want.present);
            EXPECT_EQ(got.profile.mid_radius, want.profile.mid_radius);
            EXPECT_EQ(got.profile.density, want.profile.density);
            EXPECT_EQ(got.table.r_outer, want.table.r_outer);
            EXPECT_EQ(got.table.density, want.table.density);
        }

        // Without the summaries: the same stages, no projected radii or totals.
        ParticleSet again = scaled_particles(base_catalogue(), c.unit_exponent);
        settings.summaries = false;
        const Analysis bare = analyse_particles(again, settings);
        EXPECT_EQ(bare.r50, result.r50);
        EXPECT_EQ(bare.axes.scales.b, result.axes.scales.b);
        EXPECT_EQ(bare.planes[2].profile.density, result.planes[2].profile.density);
        EXPECT_EQ(bare.planes[2].table.density, result.planes[2].table.density);
        EXPECT_GT(result.planes[0].re_elliptical, 0.0);
        EXPECT_GT(result.total_light, 0.0);
        EXPECT_EQ(bare.planes[0].re_elliptical, 0.0);
        EXPECT_EQ(bare.line_of_sight_re[1], 0.0);
        EXPECT_EQ(bare.total_light, 0.0);

        // The lights and the frame in the catalogue's own arrays: the same
        // results; in the classic settings the masses and positions are then
        // gone (the stages needed them no more), elsewhere they are kept.
        ParticleSet reused = scaled_particles(base_catalogue(), c.unit_exponent);
        settings.reuse_catalogue_arrays = true;
        const Analysis turned = analyse_particles(reused, settings);
        EXPECT_EQ(turned.centre.y, bare.centre.y);
        EXPECT_EQ(turned.r50, bare.r50);
        EXPECT_EQ(turned.axes.scales.c, bare.axes.scales.c);
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_EQ(turned.planes[p].profile.density, bare.planes[p].profile.density);
            EXPECT_EQ(turned.planes[p].table.density, bare.planes[p].table.density);
        }
        const bool classic = settings_are_classic(settings);
        EXPECT_EQ(reused.luminosity.size(), static_cast<size_t>(reused.count));
        EXPECT_EQ(reused.mass.empty(), classic);
        EXPECT_EQ(reused.x.empty() && reused.y.empty() && reused.z.empty(), classic);
    }
}

TEST(StageObserver, AFailureItThrowsLeavesTheParticlesInTheCataloguesUnit) {
    for (const Case& c : kCases) {
        for (const char* stage : {"centre", "shape", "plane ac"}) {
            SCOPED_TRACE(std::string(c.name) + ", failing at " + stage);
            AnalysisSettings settings;
            c.change(settings);
            ParticleSet original = scaled_particles(base_catalogue(), c.unit_exponent);
            compute_luminosities(original, settings.k, settings.p);
            ParticleSet set = original;
            Heard heard;
            heard.fail_at = stage;
            EXPECT_THROW(analyse_particles(set, settings, &heard), std::runtime_error);
            EXPECT_EQ(heard.order.back(), stage);
            // In the catalogue's unit, shifted to the centre heard once
            // centred has returned; the luminosities (not the weights) in
            // set.luminosity.
            const Point3 shift = stage == std::string("centre") ? Point3{} : heard.centre;
            for (const size_t i : {size_t{0}, size_t{977}, original.x.size() - 1}) {
                EXPECT_EQ(set.x[i], original.x[i] - shift.x);
                EXPECT_EQ(set.z[i], original.z[i] - shift.z);
                EXPECT_EQ(set.luminosity[i], original.luminosity[i]);
            }
        }
    }
}
