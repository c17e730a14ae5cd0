// The iterated shape on hand-made sets, and the spread exponent that puts the
// optioned analysis in units where its stopping rules are relative.
#include "structure/shape.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "structure/particles.h"
#include "structure/spread_scale.h"

namespace {

// Gaussian points with standard deviations 1, q and s along the axes, turned
// by `angle` about z: a density constant on similar ellipsoids, whose shape
// the iterated tensors must find at any radius.
std::vector<TestParticle> gaussian_ellipsoid(size_t n, double q, double s, double angle,
                                             uint32_t seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> u(0.0, 1.0);
    std::vector<TestParticle> particles;
    while (particles.size() < n) {
        const double x = u(g), yq = u(g) * q, zs = u(g) * s;
        particles.push_back({x * std::cos(angle) - yq * std::sin(angle),
                             x * std::sin(angle) + yq * std::cos(angle), zs, 1.0});
    }
    return particles;
}

// The sums of one step written as plainly as they are defined: one loop over
// the catalogue.
MomentTotals plain_moments(const ParticleSet& set, const Ellipsoid& shape, bool reduced) {
    const double(&e)[3][3] = shape.directions.e;
    MomentTotals m;
    for (size_t i = 0; i < set.x.size(); ++i) {
        const double x = set.x[i], y = set.y[i], z = set.z[i];
        const double a = e[0][0] * x + e[1][0] * y + e[2][0] * z;
        const double b = (e[0][1] * x + e[1][1] * y + e[2][1] * z) / shape.q;
        const double c = (e[0][2] * x + e[1][2] * y + e[2][2] * z) / shape.s;
        const double m2 = a * a + b * b + c * c;
        if (!(std::sqrt(m2) <= shape.major)) continue;
        double w = set.luminosity[i];
        if (reduced) {
            if (!(m2 > 0.0)) continue;
            w = w / m2;
        }
        add_moments(m.tensor, w, x, y, z);
        m.weight += w;
    }
    return m;
}

bool same_moments(const MomentTotals& a, const MomentTotals& b) {
    return std::memcmp(a.tensor, b.tensor, sizeof a.tensor) == 0 &&
           std::memcmp(&a.weight, &b.weight, sizeof a.weight) == 0;
}

}  // namespace

// The sums of a step split over threads are the plain loop's bits: blocks
// and vector lanes that do not divide the catalogue, a particle exactly on
// the ellipsoid's surface and one just outside it, a particle at the centre
// (left out when reduced), non-finite positions, zero and negative lights.
TEST(Shape, MomentTotalsAreThoseOfThePlainLoopOnAnyThreadCount) {
    std::vector<TestParticle> particles = gaussian_ellipsoid(5 * 4096 + 37, 0.7, 0.5, 0.3, 9);
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> light(0.0, 2.0);
    for (TestParticle& p : particles) p.luminosity = light(g);
    particles[5].luminosity = 0.0;
    particles[6].luminosity = -0.5;
    const double inf = std::numeric_limits<double>::infinity();
    particles.push_back({0.0, 0.0, 0.0, 1.0});
    particles.push_back({std::nan(""), 0.1, 0.1, 1.0});
    particles.push_back({0.1, -inf, 0.1, 1.0});
    particles.insert(particles.begin() + 4097, {-0.0, 0.0, -0.0, 3.0});
    const ParticleSet set = make_particle_set(particles);

    Ellipsoid sphere;
    sphere.major = 1.2;
    Ellipsoid tilted;
    tilted.directions = measure_shape(set, 1.5, ShapeMethod::Iterative).axes.directions;
    tilted.q = 0.7;
    tilted.s = 0.45;
    tilted.major = 1.6;
    // Exactly on the surface: the major semi-axis is particle 100's computed
    // elliptical radius; then just below it.
    Ellipsoid surface = tilted;
    {
        const double(&e)[3][3] = tilted.directions.e;
        const double x = set.x[100], y = set.y[100], z = set.z[100];
        const double a = e[0][0] * x + e[1][0] * y + e[2][0] * z;
        const double b = (e[0][1] * x + e[1][1] * y + e[2][1] * z) / tilted.q;
        const double c = (e[0][2] * x + e[1][2] * y + e[2][2] * z) / tilted.s;
        surface.major = std::sqrt(a * a + b * b + c * c);
    }
    Ellipsoid below = surface;
    below.major = std::nextafter(surface.major, 0.0);
    EXPECT_NE(plain_moments(set, surface, false).weight, plain_moments(set, below, false).weight);

    const struct {
        const char* name;
        Ellipsoid shape;
    } cases[] = {{"sphere", sphere}, {"tilted", tilted}, {"surface", surface}, {"below", below}};
    for (const auto& c : cases) {
        for (const bool reduced : {false, true}) {
            const MomentTotals expected = plain_moments(set, c.shape, reduced);
            for (const int threads : {1, 2, 3, 8, 15}) {
                const Team team = start_team(threads);
                EXPECT_TRUE(same_moments(
                    expected, ellipsoid_moments(set, c.shape, reduced, {threads, team.get()})))
                    << c.name << (reduced ? " reduced, " : ", ") << threads << " threads";
                EXPECT_TRUE(
                    same_moments(expected, ellipsoid_moments(set, c.shape, reduced, threads)))
                    << c.name << (reduced ? " reduced, " : ", ") << threads
                    << " threads started per call";
            }
        }
    }
}

// A Gaussian ellipsoid: its inertia inside the sphere of R50 is rounder than
// the body; the iterated tensors find the body's ratios and its long axis.
TEST(Shape, IterationFindsTheRatiosOfAGaussianEllipsoid) {
    const ParticleSet set = make_particle_set(gaussian_ellipsoid(100000, 0.6, 0.3, 0.5, 1));
    const double r50 = 1.5;
    const ShapeResult single = measure_shape(set, r50, ShapeMethod::Single);
    EXPECT_EQ(single.iterations, 1);
    EXPECT_TRUE(single.converged);
    const PrincipalAxes classic = principal_axes(set, r50);
    EXPECT_EQ(single.axes.scales.a, classic.scales.a);
    EXPECT_EQ(single.axes.scales.c, classic.scales.c);
    EXPECT_GT(single.axes.scales.c / single.axes.scales.a, 0.4);

    for (const ShapeMethod method : {ShapeMethod::Iterative, ShapeMethod::Reduced}) {
        SCOPED_TRACE(std::string(shape_method_name(method)));
        const ShapeResult r = measure_shape(set, r50, method);
        EXPECT_TRUE(r.converged);
        EXPECT_GT(r.iterations, 2);
        EXPECT_LT(r.iterations, kMaxShapeIterations);
        const AxisScales& s = r.axes.scales;
        EXPECT_NEAR(s.b / s.a, 0.6, 0.012);
        EXPECT_NEAR(s.c / s.a, 0.3, 0.006);
        // The long axis lies along (cos 0.5, sin 0.5, 0), up to its sign.
        const double(&e)[3][3] = r.axes.directions.e;
        EXPECT_GT(std::fabs(e[0][0] * std::cos(0.5) + e[1][0] * std::sin(0.5)), 0.9999);
        // Unit columns.
        for (int col = 0; col < 3; ++col) {
            EXPECT_NEAR(e[0][col] * e[0][col] + e[1][col] * e[1][col] + e[2][col] * e[2][col], 1.0,
                        1e-12);
        }
    }
}

// A flat set has c = 0: the ellipsoid cannot be formed, and the first
// tensor's axes stay, not converged.
TEST(Shape, DegenerateSetsKeepTheirFirstAxes) {
    std::vector<TestParticle> flat;
    for (int i = -5; i <= 5; ++i) {
        for (int j = -5; j <= 5; ++j) flat.push_back({i * 0.1, j * 0.05, 0.0, 1.0});
    }
    const ParticleSet set = make_particle_set(flat);
    for (const ShapeMethod method : {ShapeMethod::Iterative, ShapeMethod::Reduced}) {
        const ShapeResult r = measure_shape(set, 0.3, method);
        EXPECT_FALSE(r.converged);
        EXPECT_EQ(r.iterations, 1);
        EXPECT_EQ(r.axes.scales.c, 0.0);
        EXPECT_GT(r.axes.scales.b, 0.0);
    }
    // No light at all: no tensor, nothing converges.
    const ParticleSet dark = make_particle_set({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
    const ShapeResult r = measure_shape(dark, 2.0, ShapeMethod::Reduced);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.axes.scales.a, 0.0);
}

TEST(SpreadExponent, FollowsAPowerOfTwoScalingExactly) {
    const ParticleSet set = make_particle_set(gaussian_ellipsoid(2001, 0.7, 0.4, 0.2, 5));
    const int base = spread_exponent(set);
    for (const int k : {-40, -10, 0, 3, 12, 200}) {
        ParticleSet scaled = set;
        scale_positions(scaled, k);
        EXPECT_EQ(spread_exponent(scaled), base + k) << k;
        scale_positions(scaled, -k);
        EXPECT_EQ(scaled.x, set.x);
        EXPECT_EQ(scaled.z, set.z);
    }
    // The spread is that of the bulk: one far outlier does not move it.
    std::vector<TestParticle> particles = gaussian_ellipsoid(2001, 0.7, 0.4, 0.2, 5);
    particles.push_back({1e12, 0, 0, 1});
    EXPECT_EQ(spread_exponent(make_particle_set(particles)), base);

    struct Row {
        const char* name;
        std::vector<TestParticle> particles;
    };
    const Row zero_rows[] = {
        {"all at one point", {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}},
        {"a subnormal coordinate", {{1e3, 0, 0}, {-1e3, 5e-320, 0}, {0, 1e3, 0}, {0, -1e3, 7}}},
        {"scaling up would overflow",
         {{1e-200, 0, 0}, {-1e-200, 0, 0}, {0, 1e-200, 0}, {1e300, 0, 0}}},
    };
    for (const Row& row : zero_rows) {
        EXPECT_EQ(spread_exponent(make_particle_set(row.particles)), 0) << row.name;
    }
}

// Scaling by a power of two gives std::ldexp's bits for every value: NaN
// payloads, infinities, both zeros, subnormals in and out, overflow.
TEST(SpreadExponent, ScalingGivesTheBitsOfLdexp) {
    const double values[] = {std::nan("0x5a5"),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             1.5,
                             -3.25e-310,
                             4.9e-324,
                             2.2250738585072014e-308,
                             -1e308,
                             0.7e-300};
    std::vector<TestParticle> particles;
    for (const double v : values) particles.push_back({v, -v, v * 0.5, 1.0});
    const ParticleSet set = make_particle_set(particles);
    for (const int k : {-1080, -1074, -1023, -1022, -60, -1, 1, 60, 1023, 1024, 1100}) {
        ParticleSet scaled = set;
        scale_positions(scaled, k, 2);
        for (size_t i = 0; i < set.x.size(); ++i) {
            for (const auto axis : {&ParticleSet::x, &ParticleSet::y, &ParticleSet::z}) {
                const double want = std::ldexp((set.*axis)[i], k);
                const double got = (scaled.*axis)[i];
                EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0)
                    << (set.*axis)[i] << " by 2^" << k;
            }
        }
    }
}
