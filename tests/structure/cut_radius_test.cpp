#include "structure/cut_radius.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "structure/particles.h"

namespace {

// The straightforward answer: the middle-pivot sort as the plain recursion,
// then the walk, from the arrays in the order given.
double sorted_walk(const std::vector<double>& key, const std::vector<double>& light,
                   double threshold, WalkFrom from) {
    const int64_t n = static_cast<int64_t>(key.size());
    std::vector<double> k(n + 1), l(n + 1);
    std::copy(key.begin(), key.end(), k.begin() + 1);
    std::copy(light.begin(), light.end(), l.begin() + 1);
    reference_quicksort(k, l, 1, n);
    double sum = 0.0;
    if (from == WalkFrom::Outside) {
        for (int64_t j = n; j >= 1; --j) {
            sum += l[j];
            if (sum >= threshold) return k[j];
        }
    } else {
        for (int64_t j = 1; j <= n; ++j) {
            sum += l[j];
            if (sum >= threshold) return k[j];
        }
    }
    return k[n];
}

double catalogue_total(const std::vector<double>& light) {
    double total = 0.0;
    for (double l : light) total += l;
    return total;
}

CutQuery weighted_query(const std::vector<double>& key, const std::vector<double>& light,
                        double threshold, WalkFrom from, int threads = 1) {
    CutQuery query;
    query.key = key.data();
    query.light = light.data();
    query.count = key.size();
    query.span = key_span(key.data(), key.size(), threads);
    query.from = from;
    query.threshold = threshold;
    query.threads = threads;
    const LightSurvey survey = survey_light(light.data(), light.size(), threads);
    query.total_light = survey.total;
    if (survey.kind == LightKind::NonNegative && threshold > 0.0) {
        query.rounding_steps = rounding_additions(light.data(), light.size(), threshold, threads);
    }
    return query;
}

TEST(CutRadiusTest, WalkOverSortedArrays) {
    const double big = std::ldexp(1.0, 54);
    struct Row {
        const char* name;
        std::vector<double> key, light;
        double threshold;
        WalkFrom from;
        double radius;
    };
    const Row rows[] = {
        {"inside, met with equality", {1, 2, 3, 4}, {1, 1, 1, 1}, 2.0, WalkFrom::Inside, 2.0},
        {"outside, met with equality", {1, 2, 3, 4}, {1, 1, 1, 1}, 2.0, WalkFrom::Outside, 3.0},
        {"outside, passed", {1, 2, 3, 4}, {1, 1, 1, 1}, 2.5, WalkFrom::Outside, 2.0},
        {"zero threshold stops at once", {1, 2, 3}, {0, 0, 0}, 0.0, WalkFrom::Inside, 1.0},
        {"never reached: largest key", {1, 2, 3}, {1, 1, 1}, 4.0, WalkFrom::Inside, 3.0},
        {"never reached from outside", {1, 2, 3}, {1, 1, 1}, 4.0, WalkFrom::Outside, 3.0},
        // -B + 1 rounds back to -B, so the walk ends at 0, below 1.
        {"cancelling lights", {1, 2, 3}, {-big, 1, big}, 1.0, WalkFrom::Inside, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walk_cut_radius(row.key.data(), row.light.data(), row.key.size(), row.threshold,
                                  row.from),
                  row.radius);
    }
}

TEST(CutRadiusTest, LightSurvey) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        std::vector<double> light;
        LightKind kind;
    };
    const Row rows[] = {
        {{1, 1, 1}, LightKind::Equal},          {{0.1}, LightKind::Equal},
        {{DBL_MAX, DBL_MAX}, LightKind::Equal}, {{0, 0}, LightKind::NonNegative},
        {{1, 2}, LightKind::NonNegative},       {{-0.0, 1}, LightKind::NonNegative},
        {{1, 0}, LightKind::NonNegative},       {{1, -1}, LightKind::Other},
        {{1, nan}, LightKind::Other},           {{inf, inf}, LightKind::Other},
        {{-2, -2}, LightKind::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.light[0]);
        EXPECT_EQ(survey_light(row.light.data(), row.light.size()).kind, row.kind);
    }
    // The total keeps what a double sum would round away.
    const std::vector<double> light = {1.0, std::ldexp(1.0, -60), std::ldexp(1.0, -60)};
    EXPECT_EQ(survey_light(light.data(), light.size()).total, 1.0L + 0x1p-59L);
}

TEST(CutRadiusTest, EqualLightSteps) {
    struct Row {
        double light;
        size_t n;
        double threshold;
        size_t steps;
    };
    double tenth_sum = 0.0;
    for (int i = 0; i < 10; ++i) tenth_sum += 0.1;
    const Row rows[] = {
        {1.0, 10, 9.0, 9},
        {1.0, 10, 8.5, 9},
        {1.0, 10, 10.0, 10},
        {1.0, 10, 10.5, 0},
        {1.0, 10, 0.0, 1},
        {1.0, 1, 1.0, 1},
        // Ten copies of 0.1 sum to 0.9999999999999999, and 0.9 of that,
        // 0.8999999999999999, is met exactly by the ninth partial sum.
        {0.1, 10, 0.9 * tenth_sum, 9},
        {0.1, 10, std::nextafter(0.9 * tenth_sum, 1.0), 10},
        {0.1, 10, 1.0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.light << " x " << row.n << " to " << row.threshold);
        EXPECT_EQ(equal_light_steps(row.light, row.n, row.threshold), row.steps);
    }
}

// The count by the binades' grids against one addition at a time: lights of
// many significant bits and of few, lights that fall halfway between two
// steps of some binade's grid, thresholds met exactly by a partial sum, just
// above one, and never met.
TEST(CutRadiusTest, EqualLightStepsMatchTheAdditions) {
    const auto added = [](double light, size_t n, double threshold) -> size_t {
        double sum = 0.0;
        for (size_t m = 1; m <= n; ++m) {
            sum += light;
            if (sum >= threshold) return m;
        }
        return 0;
    };
    std::mt19937_64 rng(1618);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> lights = {1.0,     0.1,
                                  3.0,     1.0 + 0x1p-52,
                                  1.5,     0x1p-1000,
                                  7e300,   1.0 + 0x1p-30 + 0x1p-52,
                                  DBL_MIN, 0.3333333333333333};
    for (int i = 0; i < 40; ++i)
        lights.push_back(std::ldexp(0.5 + unit(rng), static_cast<int>(rng() % 40) - 20));
    // Few significant bits: halfway between the steps of a grid a few binades up.
    for (int i = 0; i < 20; ++i)
        lights.push_back(std::ldexp(1.0 + 2.0 * static_cast<double>(rng() % 8), -3));
    for (double light : lights) {
        for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{300000}}) {
            double partial = 0.0;
            const size_t at = 1 + rng() % n;
            for (size_t m = 0; m < at; ++m) partial += light;
            const double total = static_cast<double>(n) * light;
            const double thresholds[] = {partial,
                                         std::nextafter(partial, DBL_MAX),
                                         std::nextafter(partial, 0.0),
                                         0.5 * total,
                                         0.9 * total,
                                         2.0 * total,
                                         0.0,
                                         std::numeric_limits<double>::infinity()};
            for (double threshold : thresholds) {
                SCOPED_TRACE(testing::Message()
                             << std::hexfloat << light << " x " << n << " to " << threshold);
                ASSERT_EQ(equal_light_steps(light, n, threshold), added(light, n, threshold));
            }
        }
    }
}

TEST(CutRadiusTest, RoundingAdditions) {
    const double heavy = 11.313708498984761;  // 2^3.5: its lowest bit is 2^-49
    std::vector<double> two_species(40, 1.0);
    two_species[3] = two_species[30] = heavy;
    struct Row {
        const char* name;
        std::vector<double> light;
        double threshold;
        size_t steps;
    };
    const Row rows[] = {
        // 1 is a multiple of the grid below 4; the sum passes binades 1 and 2.
        {"ones", {1, 1, 1, 2}, 3.0, 2},
        {"zeros round nothing", {0, 0, -0.0, 1, 1}, 1.5, 1},
        // Below 2^27 the grid is 2^-26: 2^3.5 is off it, 1 on it.
        {"two species", two_species, 1e8, 2 + 27},
        {"no more than the entries", {heavy, heavy}, 1e8, 2},
        {"off the grid of a small threshold", {0.1, 0.2, 0.3}, 0.5, 3},
        {"a subnormal light", {0x1p-1074, 1.0}, 1.5, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rounding_additions(row.light.data(), row.light.size(), row.threshold), row.steps);
    }
}

// A threshold met with equality leaves no margin: the selection declines and
// the caller sorts; either side of it the answer is proved.
TEST(CutRadiusTest, ThresholdMetExactlyIsLeftToTheSort) {
    const std::vector<double> key = {2, 3, 1};
    const std::vector<double> light = {2, 1, 1};
    CutScratch scratch = reserve_cut_scratch();
    // From the outside: 1 (key 3), then 3 (key 2), then 4 (key 1).
    EXPECT_FALSE(select_cut_radius(weighted_query(key, light, 3.0, WalkFrom::Outside), scratch));
    EXPECT_EQ(select_cut_radius(
                  weighted_query(key, light, std::nextafter(3.0, 0.0), WalkFrom::Outside), scratch),
              std::optional<double>(2.0));
    EXPECT_EQ(select_cut_radius(
                  weighted_query(key, light, std::nextafter(3.0, 4.0), WalkFrom::Outside), scratch),
              std::optional<double>(1.0));
}

TEST(CutRadiusTest, KeysItCannotOrderAreDeclined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CutScratch scratch = reserve_cut_scratch();
    const std::vector<std::vector<double>> keys = {
        {1.0, nan, 2.0}, {1.0, -0.0, 2.0}, {1.0, -1.0, 2.0}};
    const std::vector<double> light = {1, 2, 3};
    for (const std::vector<double>& key : keys) {
        EXPECT_FALSE(select_cut_radius(weighted_query(key, light, 3.0, WalkFrom::Inside), scratch));
    }
}

enum class Keys { Continuous, Grid, FewValues, OneValue, ZeroAndInfinity, Clustered };
enum class Lights { One, Tenth, TwoSpecies, Uniform, SmallIntegers, HalfDark, HeavyTail, Dark };

std::vector<double> draw_keys(Keys kind, size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> key(n);
    for (double& k : key) {
        switch (kind) {
            case Keys::Continuous:
                k = 10.0 * unit(rng);
                break;
            case Keys::Grid:
                k = 0.5 * static_cast<double>(rng() % 21);
                break;
            case Keys::FewValues:
                k = 1.0 + static_cast<double>(rng() % 3);
                break;
            case Keys::OneValue:
                k = 2.0;
                break;
            case Keys::ZeroAndInfinity: {
                const uint64_t r = rng() % 8;
                k = r == 0 ? 0.0 : r == 1 ? std::numeric_limits<double>::infinity() : unit(rng);
                break;
            }
            case Keys::Clustered:
                k = 1.0 + std::ldexp(static_cast<double>(rng() % 100000), -45);
                break;
        }
    }
    return key;
}

std::vector<double> draw_lights(Lights kind, size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> light(n);
    for (double& l : light) {
        switch (kind) {
            case Lights::One:
                l = 1.0;
                break;
            case Lights::Tenth:
                l = 0.1;
                break;
            case Lights::TwoSpecies:
                l = rng() % 4 == 0 ? 11.313708498984761 : 1.0;
                break;
            case Lights::Uniform:
                l = 2.0 * unit(rng);
                break;
            case Lights::SmallIntegers:
                l = static_cast<double>(rng() % 4);
                break;
            case Lights::HalfDark:
                l = rng() % 2 == 0 ? 0.0 : unit(rng);
                break;
            case Lights::HeavyTail:
                l = std::pow(10.0, 7.0 * unit(rng) - 3.0);
                break;
            case Lights::Dark:
                l = 0.0;
                break;
        }
    }
    return light;
}

// The running sum of the sorted walk after `steps` entries: a threshold that
// the walk meets exactly there.
double walk_sum_after(const std::vector<double>& key, const std::vector<double>& light,
                      size_t steps, WalkFrom from) {
    const int64_t n = static_cast<int64_t>(key.size());
    std::vector<double> k(n + 1), l(n + 1);
    std::copy(key.begin(), key.end(), k.begin() + 1);
    std::copy(light.begin(), light.end(), l.begin() + 1);
    reference_quicksort(k, l, 1, n);
    double sum = 0.0;
    for (size_t s = 0; s < steps; ++s) {
        sum += from == WalkFrom::Outside ? l[n - static_cast<int64_t>(s)] : l[1 + s];
    }
    return sum;
}

struct Outcomes {
    int proved = 0;
    int declined = 0;
    int grid_proved = 0;  // by the grid walk, of those the selection declined
    int grid_declined = 0;
};

// Checks one query and its equal-light and partial variants against the sort
// and walk; any answer the selection gives must be the sort's, bit for bit.
void check_case(const std::vector<double>& key, const std::vector<double>& light, double threshold,
                WalkFrom from, KeyBits guess, CutScratch& scratch, Outcomes& outcomes,
                std::mt19937_64& rng, int threads = 1) {
    const double expected = sorted_walk(key, light, threshold, from);
    CutQuery query = weighted_query(key, light, threshold, from, threads);
    query.guess = guess;
    const LightKind kind = survey_light(light.data(), light.size()).kind;
    if (kind == LightKind::Equal) {
        CutQuery ranked = query;
        ranked.equal_light = true;
        ranked.steps = equal_light_steps(light[0], light.size(), threshold);
        const std::optional<double> got = select_cut_radius(ranked, scratch);
        ASSERT_TRUE(got.has_value()) << "equal lights are always selected";
        ASSERT_EQ(bits(*got), bits(expected)) << *got << " vs " << expected << " (equal lights)";
    }
    const std::optional<double> got = select_cut_radius(query, scratch);
    if (got) {
        ++outcomes.proved;
        ASSERT_EQ(bits(*got), bits(expected)) << *got << " vs " << expected;
    } else {
        ++outcomes.declined;
    }
    if (kind == LightKind::NonNegative) {
        std::vector<double> room(key.size());
        const std::optional<double> walked =
            grid_walk_cut_radius(query, scratch, room.data(), room.size());
        if (walked) {
            ASSERT_EQ(bits(*walked), bits(expected)) << *walked << " vs " << expected << " (grid)";
            outcomes.grid_proved += !got;
        } else {
            ++outcomes.grid_declined;
        }
    }

    // Partial: only the entries up to a limit at or above the answer (and a
    // few beyond it) in the arrays, the rest as an outer count and light.
    if (from != WalkFrom::Outside || !std::isfinite(expected)) return;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double limit = expected * (1.0 + 0.5 * unit(rng));
    std::vector<double> held_key, held_light;
    size_t outer = 0;
    long double held_total = 0.0L;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] <= limit || rng() % 8 == 0) {
            held_key.push_back(key[i]);
            held_light.push_back(light[i]);
            held_total += light[i];
        } else {
            ++outer;
        }
    }
    CutQuery partial = query;
    partial.key = held_key.data();
    partial.light = held_light.data();
    partial.count = held_key.size();
    partial.span = key_span(held_key.data(), held_key.size(), threads);
    partial.span.high = std::min(partial.span.high, bits(limit));
    partial.partial = true;
    partial.outer_count = outer;
    partial.outer_light = query.total_light - held_total;
    if (kind == LightKind::Equal) {
        partial.equal_light = true;
        partial.steps = equal_light_steps(light[0], light.size(), threshold);
    }
    const std::optional<double> got_partial = select_cut_radius(partial, scratch);
    if (got_partial) {
        ASSERT_EQ(bits(*got_partial), bits(expected))
            << *got_partial << " vs " << expected << " (partial)";
    } else if (kind == LightKind::Equal && partial.steps > 0) {
        ADD_FAILURE() << "a partial query with equal lights and its answer held was declined";
    }
}

// The exactness guard of the selection: seeded arrays of every kind of key
// and light (ties with different lights, zeros, equal lights with counts that
// put the threshold on an entry, heavy tails), thresholds at fractions of the
// total and met exactly by some partial sum, good and bad guesses, both walk
// directions. Both outcomes must occur: proved answers and declined ones.
TEST(CutRadiusTest, SelectionMatchesSortAndWalk) {
    std::mt19937_64 rng(31415);
    CutScratch scratch = reserve_cut_scratch();
    const Keys key_kinds[] = {Keys::Continuous,      Keys::Grid,
                              Keys::FewValues,       Keys::OneValue,
                              Keys::ZeroAndInfinity, Keys::Clustered};
    const Lights light_kinds[] = {Lights::One,       Lights::Tenth,         Lights::TwoSpecies,
                                  Lights::Uniform,   Lights::SmallIntegers, Lights::HalfDark,
                                  Lights::HeavyTail, Lights::Dark};
    const size_t counts[] = {1, 2, 3, 10, 20, 100, 1000, 5000};
    Outcomes outcomes;
    for (size_t n : counts) {
        for (Keys key_kind : key_kinds) {
            for (Lights light_kind : light_kinds) {
                const std::vector<double> key = draw_keys(key_kind, n, rng);
                const std::vector<double> light = draw_lights(light_kind, n, rng);
                const double total = catalogue_total(light);
                for (WalkFrom from : {WalkFrom::Outside, WalkFrom::Inside}) {
                    const size_t exact_steps = 1 + rng() % n;
                    const double exact = walk_sum_after(key, light, exact_steps, from);
                    const double thresholds[] = {0.9 * total,
                                                 0.5 * total,
                                                 0.1 * total,
                                                 total,
                                                 0.0,
                                                 exact,
                                                 std::nextafter(exact, 0.0),
                                                 std::nextafter(exact, DBL_MAX)};
                    for (double threshold : thresholds) {
                        const double expected = sorted_walk(key, light, threshold, from);
                        const uint64_t e = bits(expected);
                        const KeyBits guesses[] = {
                            {1, 0},                               // none
                            {e, e},                               // right on it
                            {e > 1000 ? e - 1000 : 0, e + 1000},  // around it
                            {0, 0},                               // below everything
                            bits(5.0) < e ? KeyBits{bits(5.0), e - 1} : KeyBits{e + 1, bits(5.0)},
                        };
                        for (const KeyBits& guess : guesses) {
                            SCOPED_TRACE(testing::Message()
                                         << "n " << n << " keys " << static_cast<int>(key_kind)
                                         << " lights " << static_cast<int>(light_kind) << " from "
                                         << static_cast<int>(from) << " threshold " << threshold
                                         << " guess " << guess.low << ".." << guess.high);
                            check_case(key, light, threshold, from, guess, scratch, outcomes, rng);
                            if (testing::Test::HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(outcomes.proved, 1000);
    EXPECT_GT(outcomes.declined, 100);
    EXPECT_GT(outcomes.grid_proved, 100);
    EXPECT_GT(outcomes.grid_declined, 100);
}

// Arrays far larger than the buffers: windows that overflow and are narrowed
// by their histograms, a tie group larger than any buffer, keys packed into a
// few ulps' range, and a guess far off.
TEST(CutRadiusTest, LargeArraysNarrowTheirWindows) {
    std::mt19937_64 rng(2718);
    CutScratch scratch = reserve_cut_scratch();
    struct Case {
        Keys keys;
        Lights lights;
    };
    const Case cases[] = {
        {Keys::Continuous, Lights::One},       {Keys::Continuous, Lights::HeavyTail},
        {Keys::Clustered, Lights::Uniform},    {Keys::OneValue, Lights::Uniform},
        {Keys::FewValues, Lights::TwoSpecies}, {Keys::Grid, Lights::SmallIntegers}};
    const size_t n = 300000;  // above the gathering buffer's 2^18 entries
    Outcomes outcomes;
    for (const Case& c : cases) {
        std::vector<double> key = draw_keys(c.keys, n, rng);
        const std::vector<double> light = draw_lights(c.lights, n, rng);
        const double total = catalogue_total(light);
        // On threads the scans split the arrays into ranges; keys in
        // ascending order put a window's entries all in one range.
        for (bool ascending : {false, true}) {
            if (ascending) std::sort(key.begin(), key.end());
            for (WalkFrom from : {WalkFrom::Outside, WalkFrom::Inside}) {
                for (double fraction : {0.9, 0.5}) {
                    for (KeyBits guess : {KeyBits{1, 0}, KeyBits{0, bits(0.001)}}) {
                        if (ascending && guess.low <= guess.high) continue;
                        for (int threads : {1, 3, 8}) {
                            if ((threads == 8) != ascending) continue;
                            SCOPED_TRACE(testing::Message()
                                         << "keys " << static_cast<int>(c.keys) << " lights "
                                         << static_cast<int>(c.lights) << " from "
                                         << static_cast<int>(from) << " fraction " << fraction
                                         << " ascending " << ascending << " threads " << threads);
                            check_case(key, light, fraction * total, from, guess, scratch, outcomes,
                                       rng, threads);
                            if (testing::Test::HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(outcomes.proved, 30);
}

// Lights that add exactly leave a far thinner margin provable: a threshold
// just above a partial sum, closer than the plain bound of one rounding per
// entry allows, but not than the few additions that can round.
TEST(CutRadiusTest, ExactAdditionsThinTheMargin) {
    std::mt19937_64 rng(4242);
    CutScratch scratch = reserve_cut_scratch();
    const size_t n = 100000;
    std::vector<double> key = draw_keys(Keys::Continuous, n, rng);
    std::vector<double> light(n, 1.0);
    light[7] = 1.0 + 0x1p-30;  // not all equal, still on the grid
    for (WalkFrom from : {WalkFrom::Outside, WalkFrom::Inside}) {
        const double threshold = walk_sum_after(key, light, n / 2, from) + 0x1p-25;
        CutQuery query = weighted_query(key, light, threshold, from);
        ASSERT_LT(query.rounding_steps, 40u);
        const std::optional<double> got = select_cut_radius(query, scratch);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(bits(*got), bits(sorted_walk(key, light, threshold, from)));
        query.rounding_steps = SIZE_MAX;
        EXPECT_FALSE(select_cut_radius(query, scratch));
    }
}

// Where the selection's margin is too thin (a threshold that a partial sum
// of the walk meets exactly, or misses by an ulp) the grid walk follows the
// sum exactly: on distinct keys it always proves the sort's key.
TEST(CutRadiusTest, GridWalkProvesThinMarginsOnDistinctKeys) {
    std::mt19937_64 rng(1618);
    CutScratch scratch = reserve_cut_scratch();
    for (size_t n : {300, 5000, 200000}) {
        for (Lights lights : {Lights::Uniform, Lights::TwoSpecies, Lights::HeavyTail, Lights::Tenth,
                              Lights::HalfDark}) {
            std::vector<double> key = draw_keys(Keys::Continuous, n, rng);
            for (double& k : key) k = std::sqrt(k);  // a spread over binades
            const std::vector<double> light = draw_lights(lights, n, rng);
            std::vector<double> room(n);
            for (WalkFrom from : {WalkFrom::Outside, WalkFrom::Inside}) {
                const double exact = walk_sum_after(key, light, n / 2 + rng() % (n / 3), from);
                for (double threshold :
                     {exact, std::nextafter(exact, 0.0), std::nextafter(exact, DBL_MAX)}) {
                    SCOPED_TRACE(testing::Message()
                                 << "n " << n << " lights " << static_cast<int>(lights) << " from "
                                 << static_cast<int>(from) << " " << threshold);
                    const CutQuery query = weighted_query(key, light, threshold, from);
                    const std::optional<double> walked =
                        grid_walk_cut_radius(query, scratch, room.data(), room.size());
                    ASSERT_TRUE(walked.has_value());
                    EXPECT_EQ(bits(*walked), bits(sorted_walk(key, light, threshold, from)));
                }
            }
        }
    }
}

// Lights halfway between two steps of the running sum's grid round by the
// sum's parity, so their buckets are walked entry by entry: still the sort's
// key. Too little room, and the queries that are the selection's, are
// declined.
TEST(CutRadiusTest, GridWalkOnHalfwayLightsAndWhatItDeclines) {
    CutScratch scratch = reserve_cut_scratch();
    std::vector<double> room(4000);
    // After a first light of 1.5 * 2^53 the sum's grid is 2: lights of 1 and
    // 3 lie halfway between two of its steps.
    std::vector<double> key, light;
    for (int i = 0; i < 1000; ++i) {
        key.push_back(1.0 + i);
        light.push_back(i == 0 ? 0x1.8p53 : 1.0 + 2.0 * (i % 2));
    }
    const double total = catalogue_total(light);
    for (double fraction : {0.99999999999999, 1.0}) {
        const double threshold = fraction * total;
        const std::optional<double> walked =
            grid_walk_cut_radius(weighted_query(key, light, threshold, WalkFrom::Inside), scratch,
                                 room.data(), room.size());
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(*walked, sorted_walk(key, light, threshold, WalkFrom::Inside));
    }
    EXPECT_FALSE(grid_walk_cut_radius(weighted_query(key, light, total, WalkFrom::Inside), scratch,
                                      room.data(), 2));
    // Equal lights, partial queries and thresholds of 0 are the selection's.
    light.assign(key.size(), 1.0);
    CutQuery equal = weighted_query(key, light, 500.0, WalkFrom::Inside);
    equal.equal_light = true;
    equal.steps = 500;
    EXPECT_FALSE(grid_walk_cut_radius(equal, scratch, room.data(), room.size()));
    CutQuery partial = weighted_query(key, light, 500.0, WalkFrom::Outside);
    partial.partial = true;
    EXPECT_FALSE(grid_walk_cut_radius(partial, scratch, room.data(), room.size()));
    EXPECT_FALSE(grid_walk_cut_radius(weighted_query(key, light, 0.0, WalkFrom::Inside), scratch,
                                      room.data(), room.size()));
}

// Equal keys of different light in an unknown order: the walk's key when no
// order of a group can change it, nothing when one can.
TEST(CutRadiusTest, WalkOverAnyOrderOfEqualKeys) {
    // 1 + a rounds up to 1 + 2^-52, 1 + b (half an ulp) rounds back to 1.
    const double a = 0x1p-53 + 0x1p-105;
    const double b = 0x1p-53;
    const double two_ulps = 1.0 + 0x1p-51;
    struct Row {
        const char* name;
        std::vector<double> key, light;
        double threshold;
        std::optional<double> radius;
    };
    const Row rows[] = {
        {"exact sums: any order", {1, 5, 5, 9}, {1, 2, 3, 1}, 6.5, 9.0},
        {"every order stops in the group", {1, 5, 5, 9}, {1, 2, 3, 1}, 3.5, 5.0},
        // (1 + a) + b reaches 1 + 2^-51 at key 5; (1 + b) + a stops short.
        {"the order decides", {1, 5, 5, 9}, {1, a, b, 1}, two_ulps, std::nullopt},
        {"ties of one light", {1, 5, 5, 5, 5, 5, 9}, {1, b, b, b, b, b, 1}, two_ulps, 9.0},
        {"a group too large to try",
         {1, 5, 5, 5, 5, 5, 9},
         {1, 1, 2, 3, 4, 5, 1},
         100.0,
         std::nullopt},
        {"never reached", {1, 2, 2}, {1, 1, 2}, 10.0, 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<double> got = walk_any_tie_order(
            row.key.data(), row.light.data(), row.key.size(), row.threshold, WalkFrom::Inside);
        EXPECT_EQ(got, row.radius);
        if (row.radius) {
            EXPECT_EQ(*row.radius,
                      sorted_walk(row.key, row.light, row.threshold, WalkFrom::Inside));
        }
    }
}

// Sorting and walking by the radix sort gives the key of quicksort and the
// walk wherever it gives one: distinct keys, ties whose order is no matter,
// NaN keys declined.
TEST(CutRadiusTest, RadixSortAndWalkMatchesQuicksortAndWalk) {
    std::mt19937_64 rng(577);
    int declined = 0;
    for (Keys keys : {Keys::Continuous, Keys::Grid, Keys::Clustered, Keys::ZeroAndInfinity}) {
        for (Lights lights : {Lights::One, Lights::Uniform, Lights::SmallIntegers}) {
            const std::vector<double> key = draw_keys(keys, 3000, rng);
            std::vector<double> light = draw_lights(lights, 3000, rng);
            light[17] = -1.0;
            for (WalkFrom from : {WalkFrom::Outside, WalkFrom::Inside}) {
                const double threshold = 0.7 * catalogue_total(light);
                std::vector<double> k = key, l = light, spare_k(key.size()), spare_l(key.size());
                const std::optional<double> got = radix_sort_and_walk(
                    k.data(), l.data(), k.size(), threshold, from, spare_k.data(), spare_l.data());
                if (got) {
                    EXPECT_EQ(bits(*got), bits(sorted_walk(key, light, threshold, from)));
                } else {
                    ++declined;
                }
            }
        }
    }
    EXPECT_GT(declined, 0);  // some grid key groups of different light
    std::vector<double> key = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
    key.resize(1000, 3.0);
    std::vector<double> light(key.size(), 1.0), spare_k(key.size()), spare_l(key.size());
    EXPECT_FALSE(radix_sort_and_walk(key.data(), light.data(), key.size(), 10.0, WalkFrom::Inside,
                                     spare_k.data(), spare_l.data()));
}

TEST(CutRadiusTest, GuessAroundTheLastRadius) {
    const KeyBits guess = cut_radius_guess(2.0, 0.25);
    EXPECT_LE(guess.low, bits(1.5));
    EXPECT_GE(guess.high, bits(2.5));
    EXPECT_EQ(cut_radius_guess(0.0, 0.0).low, bits(0.0));
    const KeyBits none = cut_radius_guess(std::numeric_limits<double>::infinity(), 0.0);
    EXPECT_GT(none.low, none.high);
}

}  // namespace
