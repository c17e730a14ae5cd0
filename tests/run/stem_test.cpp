// Output folder names of catalogues, and the collisions that make a usage error.
#include "run/stem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rows show the order of stripping: folders go first, then a compression suffix, then one
// extension, so snap.dat.gz gives snap but snap.gz.dat gives snap.gz. A numeric part goes only
// before an HDF5 extension: snap_099.12.h5 loses it, run.3000.dat does not.
TEST(CatalogueStem, Table) {
    const struct {
        const char* path;
        const char* stem;
    } cases[] = {
        {"plummer3000.dat", "plummer3000"},
        {"examples/plummer3000.dat", "plummer3000"},
        {"/abs/runs/snap.v2.dat", "snap.v2"},
        {"noextension", "noextension"},
        {"-", "stdin"},
        {"./-", "-"},
        {"snap.dat.gz", "snap"},
        {"snap.dat.bz2", "snap"},
        {"snap.txt.xz", "snap"},
        {"snap.zst", "snap"},
        {"snap.gz.dat", "snap.gz"},
        {".hidden", ".hidden"},
        {".hidden.dat", ".hidden"},
        {"dir/.dat", ".dat"},
        {"snap_099.0.hdf5", "snap_099"},
        {"snap_099.12.h5", "snap_099"},
        {"snap_099.hdf5", "snap_099"},
        {"run.3000.dat", "run.3000"},
        {"snap_099.x1.hdf5", "snap_099.x1"},
        {"trailing/", "trailing"},
        {"a b/c d.dat", "c d"},
        {"", "catalogue"},
        {".", "catalogue"},
        {"..", "catalogue"},
        {"/", "catalogue"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalogue_stem(c.path), c.stem) << c.path;
}

TEST(StemCollision, FirstPairInCommandLineOrder) {
    const std::vector<std::string> none = {"a.dat", "b.dat", "sub/c.dat"};
    EXPECT_FALSE(find_stem_collision(none).found);

    // The stems are a, b, b, a, a. The pair of b is complete at index 2, before a repeats at index
    // 3, so it is reported although a appears first.
    const std::vector<std::string> some = {"a.dat", "b.dat", "x/b.txt", "a.gz", "a.dat"};
    const StemCollision c = find_stem_collision(some);
    // Stops the test here, since the indices describe a pair only when one was found.
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.first, 1u);
    EXPECT_EQ(c.second, 2u);

    const std::vector<std::string> twice = {"-", "-"};
    EXPECT_TRUE(find_stem_collision(twice).found);
}

}  // namespace
