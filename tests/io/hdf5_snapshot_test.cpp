#include "io/hdf5_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/reader_fixtures.h"
#include "support/run_program.h"

namespace {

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

    struct Way {
        const char* name;
        void (*read)(const std::string&, const std::vector<int>&, ParticleSet&, ReadReport&,
                     Workers);
    };
    for (const Way& way : {Way{"in a child", read_hdf5_snapshot},
                           Way{"in this process", read_hdf5_snapshot_in_process}}) {
        ParticleSet set;
        ReadReport report;
        way.read(path, {1, 4}, set, report, 1);
        ASSERT_EQ(set.count, static_cast<int64_t>(x.size())) << way.name;
        ASSERT_EQ(set.id64.size(), x.size()) << way.name;
        size_t differ = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const bool same = bits(set.x[i]) == bits(x[i]) && bits(set.y[i]) == bits(y[i]) &&
                              bits(set.z[i]) == bits(z[i]) && bits(set.mass[i]) == bits(mass[i]) &&
                              set.id64[i] == ids[i];
            if (!same && differ++ == 0) ADD_FAILURE() << way.name << ": row " << i << " differs";
        }
        EXPECT_EQ(differ, 0u) << way.name;
        EXPECT_GT(report.peak_bytes, report.final_bytes) << way.name;
    }
}

}  // namespace
