// The projected half-light radii found together, held to each radius found
// alone (an array of radii and its own cut radius) and to the
// straightforward path, bit for bit, on awkward catalogues.
#include "structure/projected_radii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "structure/fast_path_catalogues.h"
#include "structure/half_light_radii.h"
#include "structure/particles.h"

namespace {

// Nine radii of the set as the run asks them: three planes with scales,
// circular and elliptical, and three lines of sight.
struct NineRadii {
    std::vector<ProjectedRadius> radii;
    explicit NineRadii(const ParticleSet& set, double s_b = 0.8, double s_c = 0.6) {
        const std::span<const double> x(set.x), y(set.y), z(set.z);
        radii = {{x, y}, {x, y, 1.0, s_b}, {x, z}, {x, z, 1.0, s_c}, {y, z}, {y, z, s_b, s_c},
                 {y, z}, {x, z},           {x, y}};
    }
};

std::vector<double> one_at_a_time(std::span<const ProjectedRadius> radii,
                                  std::span<const double> light, SortPath path) {
    std::vector<double> found;
    std::vector<double> radius;
    for (const ProjectedRadius& r : radii) {
        elliptical_radii(r.u, r.v, r.s_u, r.s_v, radius);
        found.push_back(half_light_of_radii(radius, light, path));
    }
    return found;
}

// Together (on 1 and 4 threads), alone and straightforward give the same
// bits; returns the tally of the one-thread batch.
CutTally expect_same_radii(const ParticleSet& set, std::span<const ProjectedRadius> radii) {
    const std::span<const double> light(set.luminosity);
    const std::vector<double> alone = one_at_a_time(radii, light, SortPath::Fast);
    const std::vector<double> straight =
        projected_half_light_radii(radii, light, SortPath::Straightforward);
    CutTally tally;
    for (const int threads : {1, 4}) {
        const Team team = start_team(threads);
        CutTally one;
        const std::vector<double> together = projected_half_light_radii(
            radii, light, SortPath::Fast, nullptr, Workers(threads, team.get()), nullptr, &one);
        if (threads == 1) tally = one;
        for (size_t k = 0; k < radii.size(); ++k) {
            EXPECT_EQ(bits(together[k]), bits(alone[k])) << "radius " << k << ", " << threads;
            EXPECT_EQ(bits(together[k]), bits(straight[k])) << "radius " << k << ", " << threads;
        }
    }
    return tally;
}

}  // namespace

TEST(ProjectedHalfLightRadii, TogetherAsAloneOnAwkwardCatalogues) {
    struct Row {
        const char* name;
        Layout layout;
        Spectrum spectrum;
        size_t n;
        Flaw flaw;
    };
    const Row rows[] = {
        {"equal lights", Layout::Plummer, Spectrum::Equal, 60000, Flaw::None},
        {"two species", Layout::Plummer, Spectrum::TwoSpecies, 60000, Flaw::None},
        {"a spectrum", Layout::Plummer, Spectrum::Salpeter, 60000, Flaw::None},
        {"dark particles", Layout::Plummer, Spectrum::WithZeros, 30000, Flaw::None},
        {"ties of different light met exactly", Layout::Grid, Spectrum::Levels, 30000, Flaw::None},
        {"ties of equal light", Layout::Grid, Spectrum::Equal, 30000, Flaw::None},
        {"a negative light", Layout::Plummer, Spectrum::Equal, 20000, Flaw::NegativeLight},
        {"a NaN light", Layout::Plummer, Spectrum::TwoSpecies, 20000, Flaw::NanLight},
        {"a NaN position", Layout::Plummer, Spectrum::Equal, 20000, Flaw::NanPosition},
        {"an infinite position", Layout::Plummer, Spectrum::Salpeter, 20000,
         Flaw::InfinitePosition},
        {"a far particle", Layout::Plummer, Spectrum::Equal, 20000, Flaw::FarParticle},
        {"one particle", Layout::Plummer, Spectrum::Equal, 1, Flaw::None},
        {"two particles", Layout::Plummer, Spectrum::Salpeter, 2, Flaw::None},
        {"seven on a grid", Layout::Grid, Spectrum::Levels, 7, Flaw::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParticleSet set = fast_path_catalogue(row.layout, row.spectrum, row.n, 7, row.flaw);
        expect_same_radii(set, NineRadii(set).radii);
    }
}

// Positions that make radii of zero, subnormal and huge squares, scales that
// make a NaN q, a catalogue sorted by radius (which a sample of every
// stride-th particle must still place), one whose order beats the sample and
// one with a NaN and an infinity the sample does not see.
TEST(ProjectedHalfLightRadii, TogetherAsAloneOnAwkwardPositions) {
    std::mt19937_64 g(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    const size_t n = 40000;
    std::vector<TestParticle> at_centre(n), tiny(n), sorted(n);
    for (size_t i = 0; i < n; ++i) {
        at_centre[i] = {i % 3 == 0 ? normal(g) : 0.0, 0.0, i % 5 == 0 ? -0.0 : 0.0, 1.0};
        tiny[i] = {normal(g) * 1e-160, normal(g) * 1e-170, normal(g) * 1e160, 1.0 + i % 2};
        sorted[i] = {normal(g), normal(g), normal(g), 1.0};
    }
    std::sort(sorted.begin(), sorted.end(), [](const TestParticle& a, const TestParticle& b) {
        return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
    });
    // Every third particle narrow about 1, the others spread wide: a sample
    // of every third particle (n / 2^16 = 3) sees only the narrow ones.
    const size_t beaten_n = 3 * 65536;
    std::vector<TestParticle> beaten(beaten_n);
    for (size_t i = 0; i < beaten_n; ++i) {
        const double scale = i % 3 == 0 ? 0.01 : 10.0;
        beaten[i] = {1.0 + scale * normal(g), scale * normal(g), scale * normal(g), 1.0};
    }
    // A NaN and an infinite coordinate the sample (every third) does not see.
    std::vector<TestParticle> unseen(beaten_n);
    for (TestParticle& p : unseen) p = {normal(g), normal(g), normal(g), 1.0};
    unseen[1].x = std::numeric_limits<double>::quiet_NaN();
    unseen[4].y = std::numeric_limits<double>::infinity();
    for (const auto* particles : {&at_centre, &tiny, &sorted, &beaten, &unseen}) {
        const ParticleSet set = make_particle_set(*particles);
        expect_same_radii(set, NineRadii(set).radii);
    }
    const ParticleSet set = make_particle_set(sorted);
    SCOPED_TRACE("scales 0 and 0");
    expect_same_radii(set, NineRadii(set, 0.0, 0.0).radii);
}

// On an ordinary catalogue every radius comes from the batch's passes, with
// no array of radii.
TEST(ProjectedHalfLightRadii, OrdinaryCataloguesNeedNoArrays) {
    for (const Spectrum spectrum : {Spectrum::Equal, Spectrum::TwoSpecies, Spectrum::Salpeter}) {
        const ParticleSet set = fast_path_catalogue(Layout::Plummer, spectrum, 200000, 5);
        const CutTally tally = expect_same_radii(set, NineRadii(set).radii);
        EXPECT_EQ(tally.selected_together, 9) << static_cast<int>(spectrum);
        EXPECT_EQ(tally.sorted, 0);
    }
}

// The batch walks from either end, and with no key_of its order values are
// the keys: as find_whole_cut_radius over each key's array.
TEST(CutRadii, EitherEndAsTheWholeQuestion) {
    std::mt19937_64 g(17);
    std::exponential_distribution<double> spread(1.0);
    const size_t n = 50000;
    std::vector<double> keys(3 * n), light(n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = spread(g);
        keys[n + i] = std::round(spread(g) * 16) / 16;  // ties
        keys[2 * n + i] = i % 7 == 0 ? 0.0 : spread(g) * 1e-300;
        light[i] = 0.5 + spread(g);
    }
    const LightSurvey survey = survey_light(light.data(), n);
    for (const WalkFrom from : {WalkFrom::Inside, WalkFrom::Outside}) {
        for (const double share : {0.1, 0.5, 0.9}) {
            CutBatch batch;
            batch.count = n;
            batch.light = light.data();
            batch.keys = 3;
            batch.threshold = share * survey.sum;
            batch.from = from;
            batch.survey = &survey;
            batch.make_orders = [&](size_t begin, size_t end, double* out, size_t stride) {
                for (size_t k = 0; k < 3; ++k) {
                    std::copy(keys.begin() + k * n + begin, keys.begin() + k * n + end,
                              out + k * stride);
                }
            };
            batch.fill_keys = [&](size_t k, double* out) {
                std::copy(keys.begin() + k * n, keys.begin() + (k + 1) * n, out);
            };
            CutRoom room;
            CutTally tally;
            const std::vector<CutAnswer> together = find_cut_radii(batch, room, &tally);
            EXPECT_EQ(tally.selected_together, 3);
            for (size_t k = 0; k < 3; ++k) {
                std::vector<double> key(keys.begin() + k * n, keys.begin() + (k + 1) * n);
                const auto fill = [&](double* out) {
                    std::copy(keys.begin() + k * n, keys.begin() + (k + 1) * n, out);
                };
                CutRoom alone;
                const CutAnswer want = find_whole_cut_radius(
                    key.data(), key_span(key.data(), n), fill, n, light.data(), batch.threshold,
                    from, &survey, SortPath::Straightforward, 1, alone);
                EXPECT_EQ(bits(together[k].radius), bits(want.radius))
                    << "key " << k << " share " << share;
            }
        }
    }
}
