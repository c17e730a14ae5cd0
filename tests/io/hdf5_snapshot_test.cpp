#include "io/hdf5_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/reader_fixtures.h"
#include "support/run_program.h"

namespace {

struct Way {
    const char* name;
    void (*read)(const std::string&, const std::vector<int>&, ParticleSet&, ReadReport&, Workers,
                 bool);
};
const Way kWays[] = {{"in a child", read_hdf5_snapshot},
                     {"in this process", read_hdf5_snapshot_in_process}};

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Two groups, each longer than a block of rows and ending part-way through
// one: the stars with masses and ids, the dark matter with its mass from the
// table. The child's read and the read in this process give every value the
// file holds, bit for bit, in the file's order.
TEST(Hdf5Snapshot, BlocksAcrossGroupsInTheChildAsInThisProcess) {
    TempDir dir;
    const size_t rows[] = {kHdf5BlockRows + 7, 2 * kHdf5BlockRows - 1};
    const int types[] = {1, 4};
    fixtures::Snapshot s;
    std::vector<double> x, y, z, mass;
    std::vector<int64_t> ids;
    for (size_t g = 0; g < 2; ++g) {
        fixtures::Group group;
        group.type = types[g];
        group.coordinates = fixtures::awkward_doubles(3 * rows[g], static_cast<uint32_t>(g + 1));
        if (g == 0) {
            s.mass_table[1] = 0.75;
        } else {
            group.masses = fixtures::awkward_doubles(rows[g], 7);
        }
        for (size_t i = 0; i < rows[g]; ++i) {
            x.push_back(group.coordinates[3 * i]);
            y.push_back(group.coordinates[3 * i + 1]);
            z.push_back(group.coordinates[3 * i + 2]);
            mass.push_back(g == 0 ? 0.75 : group.masses[i]);
            group.ids.push_back(uint64_t{1000} * g + i);
            ids.push_back(static_cast<int64_t>(group.ids.back()));
        }
        s.total[static_cast<size_t>(types[g])] = rows[g];
        s.groups.push_back(group);
    }
    const std::string path = (dir.path / "blocks.hdf5").string();
    fixtures::write_snapshot(path, s);

    for (const Way& way : kWays) {
        for (const bool keep_ids : {true, false}) {
            const std::string what = std::string(way.name) + (keep_ids ? "" : ", ids not kept");
            ParticleSet set;
            ReadReport report;
            way.read(path, {1, 4}, set, report, 1, keep_ids);
            ASSERT_EQ(set.count, static_cast<int64_t>(x.size())) << what;
            ASSERT_EQ(set.id64.size(), keep_ids ? x.size() : 0u) << what;
            size_t differ = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                const bool same = bits(set.x[i]) == bits(x[i]) && bits(set.y[i]) == bits(y[i]) &&
                                  bits(set.z[i]) == bits(z[i]) &&
                                  bits(set.mass[i]) == bits(mass[i]) &&
                                  (!keep_ids || set.id64[i] == ids[i]);
                if (!same && differ++ == 0) ADD_FAILURE() << what << ": row " << i << " differs";
            }
            EXPECT_EQ(differ, 0u) << what;
            EXPECT_EQ(report.final_bytes, x.size() * (keep_ids ? 5 : 4) * 8) << what;
            EXPECT_GT(report.peak_bytes, report.final_bytes) << what;
        }
    }
}

// ParticleIDs is opened only when the ids are kept: one of the wrong length
// fails a read that keeps them and is never looked at by one that does not,
// which still notes the group that has none.
TEST(Hdf5Snapshot, IdsAreCheckedOnlyWhenKept) {
    TempDir dir;
    fixtures::Snapshot s;
    fixtures::Group stars;
    stars.coordinates = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    stars.masses = {1, 2, 3};
    stars.ids = {1, 2};
    fixtures::Group gas = stars;
    gas.type = 0;
    gas.ids.clear();
    s.groups = {gas, stars};
    s.total[0] = 3;
    s.total[4] = 3;
    const std::string path = (dir.path / "short_ids.hdf5").string();
    fixtures::write_snapshot(path, s);
    for (const Way& way : kWays) {
        ParticleSet set;
        ReadReport report;
        try {
            way.read(path, {4}, set, report, 1, true);
            ADD_FAILURE() << way.name << ": read with the ids";
        } catch (const StarprofileError& e) {
            EXPECT_EQ(e.error().place, "/PartType4/ParticleIDs") << way.name;
            EXPECT_EQ(e.error().detail, "is 2; expected 3 (NumPart_ThisFile gives 3 particles)")
                << way.name;
        }
        way.read(path, {0, 4}, set, report, 1, false);
        EXPECT_EQ(set.count, 6) << way.name;
        EXPECT_EQ(set.mass, (std::vector<double>{1, 2, 3, 1, 2, 3})) << way.name;
        EXPECT_TRUE(set.id64.empty()) << way.name;
        EXPECT_FALSE(report.ids_unsigned) << way.name;
        EXPECT_EQ(
            report.notes,
            std::vector<std::string>{path + ": not every group read has ParticleIDs; ids not kept"})
            << way.name;
    }
}

}  // namespace
