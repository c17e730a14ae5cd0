/*
 * Checks the path from particle set to principal frame: the light-weighted second-moment tensor of
 * the core within R50, its Jacobi diagonalisation, the ordering of the axes and the projection of
 * the particles on them. Hand-worked sets fix the ordering, pivot choice and signs, while random
 * matrices test the eigenvector properties. A 1-based rotation written out in full serves as the
 * reference for bit-for-bit comparison, first on bare matrices and then inside a complete
 * written-out procedure run against several thread counts. The last tests feed directions into the
 * two projection functions, one of which consumes the positions it reads.
 */
#include "structure/principal_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "structure/particles.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Copies the directions into nested vectors so that one EXPECT_EQ compares all nine entries. The
// comparison is by value, so 0.0 and -0.0 count as equal here.
Matrix directions_of(const AxisDirections& d) {
    Matrix m(3, std::vector<double>(3));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = d.e[r][c];
    }
    return m;
}

const Matrix kIdentity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Cores whose tensor comes out diagonal, so the ordering alone decides the
// axes. A bright particle beyond R50 must change nothing.
TEST(PrincipalAxesTest, DiagonalTensorsAreOrderedByStrictExchanges) {
    // r50 is passed in by hand rather than computed from the particles, so each row decides
    // exactly which of them form the core.
    struct Row {
        const char* name;
        std::vector<TestParticle> particles;
        double r50;
        AxisScales scales;
        Matrix directions;  // e[row][column], rows x, y, z
    };
    // In the first row the core's light is 12 and its sums of light times square are 2, 4, 6 along
    // x, y, z. Exchanging (1,2), (1,3), (2,3) in turn gives (4, 2, 6), (6, 2, 4), (6, 4, 2), which
    // brings the columns to z, y, x. In the x-axis row the core gives 1 + 2 * 9 + 4 = 23 over a
    // light of 4, and the particle at 4 stays out.
    const Row rows[] = {
        {"diag(1, 2, 3): axes z, y, x",
         {{1, 0, 0, 1},
          {-1, 0, 0, 1},
          {0, 1, 0, 2},
          {0, -1, 0, 2},
          {0, 0, 1, 3},
          {0, 0, -1, 3},
          {0, 7, 7, 100}},
         1.0,
         {std::sqrt(6.0 / 12.0), std::sqrt(4.0 / 12.0), std::sqrt(2.0 / 12.0)},
         {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},
        {"equal x and y above z: no exchange",
         {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 0.5}, {0, 0, -0.5}},
         1.0,
         {std::sqrt(2.0 / 6.0), std::sqrt(2.0 / 6.0), std::sqrt(0.5 / 6.0)},
         kIdentity},
        // The particle at -3 lies exactly at R50 and belongs to the core.
        {"all on the x axis",
         {{1, 0, 0, 1}, {-3, 0, 0, 2}, {2, 0, 0, 1}, {4, 0, 0, 5}},
         3.0,
         {std::sqrt(23.0 / 4.0), 0.0, 0.0},
         kIdentity},
        {"dark core: undivided zero tensor",
         {{1, 2, 0, 0}, {0, -1, 3, 0}, {5, 5, 5, 1}},
         4.0,
         {0.0, 0.0, 0.0},
         kIdentity},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PrincipalAxes axes = principal_axes(make_particle_set(row.particles), row.r50);
        // Exact equality is asked because the expected values are formed as the sum over the
        // light, then the root.
        EXPECT_EQ(axes.scales.a, row.scales.a);
        EXPECT_EQ(axes.scales.b, row.scales.b);
        EXPECT_EQ(axes.scales.c, row.scales.c);
        EXPECT_EQ(directions_of(axes.directions), row.directions);
    }
}

TEST(PrincipalAxesTest, PivotIsTheLargestUpperElementWithTiesToTheEarlier) {
    struct Row {
        double a01, a02, a12;
        int p, q;
    };
    // Magnitudes decide, not signed values: (-2, 1, 2) ties at 2 between the first and last
    // elements and keeps (0, 1), while (0.1, 0.2, -0.3) picks (1, 2). All zeros also give (0, 1),
    // so a valid pair comes back even for a diagonal matrix.
    const Row rows[] = {
        {1, 1, 1, 0, 1},        {1, -1, 0.5, 0, 1}, {0.5, -1, 1, 0, 2},     {0, 0, 0, 0, 1},
        {0.1, 0.2, -0.3, 1, 2}, {-2, 1, 2, 0, 1},   {0.25, 0.5, 0.5, 0, 2},
    };
    for (const Row& row : rows) {
        // The diagonal 9, 8, 7 outweighs each off-diagonal element, so a search that included it
        // would give a wrong pair.
        const double a[3][3] = {
            {9, row.a01, row.a02}, {row.a01, 8, row.a12}, {row.a02, row.a12, 7}};
        int p = -1, q = -1;
        largest_off_diagonal(a, p, q);
        EXPECT_EQ(p, row.p) << row.a01 << " " << row.a02 << " " << row.a12;
        EXPECT_EQ(q, row.q) << row.a01 << " " << row.a02 << " " << row.a12;
    }
}

TEST(PrincipalAxesTest, OffDiagonalBelowThresholdIsNotRotated) {
    // The largest off-diagonal magnitude, 9.9e-13, lies just under 1e-12, the limit the
    // written-out rotation also stops at.
    double a[3][3] = {{1, 9e-13, -9.9e-13}, {9e-13, 2, 5e-13}, {-9.9e-13, 5e-13, 3}};
    // Filled with 7 to show that the identity is written into v even when no rotation follows.
    double v[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
    jacobi_eigen_3x3(a, v);
    EXPECT_EQ(a[0][0], 1.0);
    EXPECT_EQ(a[1][1], 2.0);
    EXPECT_EQ(a[2][2], 3.0);
    // An element below the threshold is left as it is, not cleared to zero.
    EXPECT_EQ(a[0][1], 9e-13);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v[r][c], r == c ? 1.0 : 0.0);
    }
}

TEST(PrincipalAxesTest, OneRotationFollowsTheSignConvention) {
    // theta = 0 gives t = 1 and gamma = sigma = 1/sqrt(2): column p of V
    // becomes (gamma, -sigma, 0) with eigenvalue 1, column q (sigma, gamma, 0)
    // with eigenvalue 3.
    double a[3][3] = {{2, 1, 0}, {1, 2, 0}, {0, 0, 5}};
    double v[3][3];
    jacobi_eigen_3x3(a, v);
    // With t = 1 both factors are this same quotient, so v can be compared exactly. The
    // eigenvalues are sums of rounded products, such as 0.5 * 2 - 1 * 1 + 0.5 * 2 = 1, and need a
    // tolerance.
    const double g = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(a[0][0], 1.0, 1e-15);
    EXPECT_NEAR(a[1][1], 3.0, 1e-15);
    EXPECT_EQ(a[2][2], 5.0);
    EXPECT_EQ(a[0][1], 0.0);
    EXPECT_EQ(a[1][0], 0.0);
    const double expected_v[3][3] = {{g, g, 0}, {-g, g, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v[r][c], expected_v[r][c]) << r << "," << c;
    }
}

TEST(PrincipalAxesTest, RotatedPairsAreOrderedByAllThreeExchanges) {
    // Tensor [[0.5, 0.5, 0], [0.5, 0.5, 0], [0, 0, 2]]: one rotation on (1,2)
    // leaves eigenvalues (about 0, about 1, 2) with columns p = (g, -g, 0) and
    // q = (g, g, 0); all three exchanges are needed to reach (2, 1, 0).
    const ParticleSet set = make_particle_set({{1, 1, 0}, {-1, -1, 0}, {0, 0, 2}, {0, 0, -2}});
    // The particles at z = 2 and z = -2 lie exactly on this radius and must count, or the tensor
    // would lose its largest eigenvalue.
    const PrincipalAxes axes = principal_axes(set, 2.0);
    const double g = 1.0 / std::sqrt(2.0);
    EXPECT_EQ(axes.scales.a, std::sqrt(2.0));
    EXPECT_NEAR(axes.scales.b, 1.0, 1e-15);
    // The eigenvalue is zero only up to rounding. A remainder near 1e-16 has a root near 1e-8, so
    // the bound is much wider than the one on b.
    EXPECT_LT(axes.scales.c, 1e-7);
    EXPECT_EQ(directions_of(axes.directions), (Matrix{{0, g, g}, {0, g, -g}, {1, 0, 0}}));
}

TEST(PrincipalAxesTest, DiagonalisesRandomSymmetricMatrices) {
    std::mt19937_64 rng(31337);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (int trial = 0; trial < 200; ++trial) {
        double m[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = r; c < 3; ++c) m[r][c] = m[c][r] = value(rng);
        }
        // The solver overwrites a with the diagonalised matrix, so m keeps the original for the
        // eigenvector check below.
        double a[3][3], v[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) a[r][c] = m[r][c];
        }
        jacobi_eigen_3x3(a, v);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (r != c) {
                    EXPECT_LT(std::fabs(a[r][c]), kJacobiThreshold);
                }
            }
        }
        // Column k of v must satisfy m * v = a[k][k] * v, which ties each eigenvalue to the column
        // of the same index. The dot products then require unit length and mutual orthogonality.
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < 3; ++r) {
                double mv = 0.0;
                for (int c = 0; c < 3; ++c) mv += m[r][c] * v[c][k];
                EXPECT_NEAR(mv, a[k][k] * v[r][k], 1e-12) << "trial " << trial;
            }
            for (int l = 0; l < 3; ++l) {
                double dot = 0.0;
                for (int r = 0; r < 3; ++r) dot += v[r][k] * v[r][l];
                EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-14);
            }
        }
    }
}

// The rotation written out with 1-based names as in a textbook, each formula
// spelled in full: the printed axes depend on every rounding of these steps.
void reference_jacobi(double A[4][4], double V[4][4]) {
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) V[r][c] = r == c ? 1.0 : 0.0;
    }
    // The cap bounds the loop; the normal way out is the threshold test after the pivot search.
    for (int rotation = 1; rotation <= 100; ++rotation) {
        int p = 1, q = 2;
        // Strict comparisons keep the earlier pair on a tie, and the second one measures against
        // whichever pair won the first.
        if (std::fabs(A[1][3]) > std::fabs(A[p][q])) p = 1, q = 3;
        if (std::fabs(A[2][3]) > std::fabs(A[p][q])) p = 2, q = 3;
        if (std::fabs(A[p][q]) < 1e-12) return;
        const double theta = (A[q][q] - A[p][p]) / (2.0 * A[p][q]);
        double t;
        // Takes the root of smaller size, so |t| is at most 1. Both branches add two non-negative
        // terms in the denominator and so avoid cancellation: theta = -0.75 gives -1 / (1.25 +
        // 0.75) = -0.5.
        if (theta >= 0.0) {
            t = 1.0 / (theta + std::sqrt(theta * theta + 1.0));
        } else {
            t = -1.0 / (std::sqrt(theta * theta + 1.0) - theta);
        }
        const double gamma = 1.0 / std::sqrt(t * t + 1.0);
        const double sigma = t * gamma;
        // All three old values are saved first, since the second diagonal formula still needs the
        // App that the first one overwrites.
        const double App = A[p][p], Aqq = A[q][q], Apq = A[p][q];
        A[p][p] = ((gamma * gamma) * App - ((2.0 * sigma) * gamma) * Apq) + (sigma * sigma) * Aqq;
        A[q][q] = ((sigma * sigma) * App + ((2.0 * sigma) * gamma) * Apq) + (gamma * gamma) * Aqq;
        // Set to exact zero rather than computed, so no rounding residue remains in the pivot.
        A[p][q] = 0.0;
        A[q][p] = 0.0;
        // The indices sum to 6, so this is the one outside the pair: p = 1, q = 3 leaves r = 2.
        const int r = 6 - p - q;
        const double Arp = A[r][p], Arq = A[r][q];
        A[r][p] = gamma * Arp - sigma * Arq;
        A[p][r] = A[r][p];
        A[r][q] = sigma * Arp + gamma * Arq;
        A[q][r] = A[r][q];
        for (int k = 1; k <= 3; ++k) {
            const double Vkp = V[k][p], Vkq = V[k][q];
            V[k][p] = gamma * Vkp - sigma * Vkq;
            V[k][q] = sigma * Vkp + gamma * Vkq;
        }
    }
}

TEST(PrincipalAxesTest, JacobiMatchesTheWrittenOutRotationBitForBit) {
    std::mt19937_64 rng(2718);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int trial = 0; trial < 500; ++trial) {
        double a[3][3], v[3][3], ra[4][4] = {}, rv[4][4] = {};
        for (int r = 0; r < 3; ++r) {
            for (int c = r; c < 3; ++c) {
                // Every fourth trial has equal off-diagonal magnitudes.
                const double x =
                    trial % 4 == 0 && r != c ? 0.75 * ((r + c) % 2 ? 1 : -1) : value(rng);
                a[r][c] = a[c][r] = ra[r + 1][c + 1] = ra[c + 1][r + 1] = x;
            }
        }
        jacobi_eigen_3x3(a, v);
        reference_jacobi(ra, rv);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Comparing bit patterns also tells 0.0 from -0.0, which a comparison by value
                // would not.
                ASSERT_EQ(bits(a[r][c]), bits(ra[r + 1][c + 1])) << "trial " << trial;
                ASSERT_EQ(bits(v[r][c]), bits(rv[r + 1][c + 1])) << "trial " << trial;
            }
        }
    }
}

TEST(PrincipalAxesTest, MatchesTheWrittenOutProcedureOnRandomCores) {
    std::mt19937_64 rng(1618);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        // The last trials span several blocks of the threads' sums.
        const int count = trial < 17 ? 200 : 3 * 4096 + 5;
        std::vector<TestParticle> particles;
        for (int i = 0; i < count; ++i) {
            particles.push_back(
                {2.0 * unit(rng), unit(rng), 0.5 * unit(rng) + 0.3 * unit(rng), 1.5 + unit(rng)});
        }
        const ParticleSet set = make_particle_set(particles);
        // A fixed cut, not the half-light radius of these particles; the procedure only needs some
        // radius that splits the set.
        const double r50 = 0.9;

        double T[4][4] = {}, V[4][4];
        double lin = 0.0;
        for (int32_t i = 0; i < set.count; ++i) {
            const double x = set.x[i], y = set.y[i], z = set.z[i], w = set.luminosity[i];
            if (std::sqrt(x * x + y * y + z * z) <= r50) {
                // The grouping (w * x) * y is part of what is compared: another order of the
                // products could round differently and change the last bits.
                T[1][1] = T[1][1] + (w * x) * x;
                T[1][2] = T[1][2] + (w * x) * y;
                T[1][3] = T[1][3] + (w * x) * z;
                T[2][2] = T[2][2] + (w * y) * y;
                T[2][3] = T[2][3] + (w * y) * z;
                T[3][3] = T[3][3] + (w * z) * z;
                lin = lin + w;
            }
        }
        for (int r = 1; r <= 3; ++r) {
            for (int c = r; c <= 3; ++c) T[r][c] = T[r][c] / lin;
        }
        // The sums fill only the upper triangle, but reference_jacobi also reads elements below
        // the diagonal, such as A[3][1] when it rotates the pair (1, 2).
        T[2][1] = T[1][2];
        T[3][1] = T[1][3];
        T[3][2] = T[2][3];
        reference_jacobi(T, V);
        double e[4] = {0, T[1][1], T[2][2], T[3][3]};
        // Moves an eigenvalue together with its column of V, so the pairing survives the ordering.
        auto exchange = [&](int i, int j) {
            std::swap(e[i], e[j]);
            for (int k = 1; k <= 3; ++k) std::swap(V[k][i], V[k][j]);
        };
        // The order of these three steps matters: the first two bring the largest to the front,
        // the third settles the rest. Being strict, they leave equal eigenvalues in place.
        if (e[2] > e[1]) exchange(1, 2);
        if (e[3] > e[1]) exchange(1, 3);
        if (e[3] > e[2]) exchange(2, 3);

        // The number of threads must not alter a single bit, so each count is held to the same
        // sequential sums.
        for (const int threads : {1, 3, 8}) {
            const PrincipalAxes axes = principal_axes(set, r50, threads);
            SCOPED_TRACE(trial);
            SCOPED_TRACE(threads);
            // Rounding can leave a vanishing eigenvalue slightly negative; it is raised to zero
            // before the root, which would otherwise be NaN.
            EXPECT_EQ(bits(axes.scales.a), bits(std::sqrt(e[1] > 0.0 ? e[1] : 0.0)));
            EXPECT_EQ(bits(axes.scales.b), bits(std::sqrt(e[2] > 0.0 ? e[2] : 0.0)));
            EXPECT_EQ(bits(axes.scales.c), bits(std::sqrt(e[3] > 0.0 ? e[3] : 0.0)));
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(bits(axes.directions.e[r][c]), bits(V[r + 1][c + 1]));
                }
            }
        }
    }
}

TEST(PrincipalAxesTest, EveryParticleIsProjectedOnTheColumns) {
    // Distinct entries, so a transposed use of the directions shows.
    AxisDirections d;
    const double e[3][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) d.e[r][c] = e[r][c];
    }
    // The fourth particle is dark and far out, yet it must be projected like the others.
    const ParticleSet set = make_particle_set({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 100, 0}});
    const PrincipalCoordinates frame = rotate_to_principal_frame(set, d);
    // Coordinate a is the dot product with column 0, so the unit vectors read off 0.1, 0.4, 0.7;
    // using rows instead would give 0.1, 0.2, 0.3. The last entry is written 0.7 * 100 to carry
    // the same rounding as the projection.
    EXPECT_EQ(frame.a, (std::vector<double>{0.1, 0.4, 0.7, 0.7 * 100}));
    EXPECT_EQ(frame.b, (std::vector<double>{0.2, 0.5, 0.8, 0.8 * 100}));
    EXPECT_EQ(frame.c, (std::vector<double>{0.3, 0.6, 0.9, 0.9 * 100}));
}

// The frame turned out of the positions' own arrays: each particle's three
// coordinates are read before any of its new ones is written, so it is the
// copying rotation bit for bit.
TEST(PrincipalAxesTest, TheFrameInThePositionsArraysIsTheCopyingRotation) {
    AxisDirections d;
    const double e[3][3] = {{0.6, -0.8, 0.0}, {0.48, 0.36, -0.8}, {0.64, 0.48, 0.6}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) d.e[r][c] = e[r][c];
    }
    ParticleSet set = make_particle_set(
        {{1.5, -2.25, 3.125}, {-7, 11, 13}, {0.1, 0.2, 0.3}, {1e300, -1e-300, 2}});
    // The copying call has to come first, because the next one empties the position arrays.
    const PrincipalCoordinates copied = rotate_to_principal_frame(set, d);
    const PrincipalCoordinates turned = turn_positions_into_principal_frame(set, d);
    ASSERT_EQ(turned.a.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bits(turned.a[i]), bits(copied.a[i])) << i;
        EXPECT_EQ(bits(turned.b[i]), bits(copied.b[i])) << i;
        EXPECT_EQ(bits(turned.c[i]), bits(copied.c[i])) << i;
    }
    EXPECT_TRUE(set.x.empty() && set.y.empty() && set.z.empty());
    // The count survives although the position arrays are now empty, so it no longer tells their
    // length.
    EXPECT_EQ(set.count, 4);
}

TEST(PrincipalAxesTest, DiagonalCaseRotatesToZYX) {
    const ParticleSet set = make_particle_set({{1, 0, 0, 1},
                                               {-1, 0, 0, 1},
                                               {0, 1, 0, 2},
                                               {0, -1, 0, 2},
                                               {0, 0, 1, 3},
                                               {0, 0, -1, 3},
                                               {0.5, -2, 30, 0}});
    // The dark particle lies far outside the radius and does not affect the axes, but the frame
    // must still turn its (0.5, -2, 30) into (30, -2, 0.5).
    const PrincipalAxes axes = principal_axes(set, 1.0);
    const PrincipalCoordinates frame = rotate_to_principal_frame(set, axes.directions);
    for (int32_t i = 0; i < set.count; ++i) {
        EXPECT_EQ(frame.a[i], set.z[i]);
        EXPECT_EQ(frame.b[i], set.y[i]);
        EXPECT_EQ(frame.c[i], set.x[i]);
    }
}

}  // namespace
