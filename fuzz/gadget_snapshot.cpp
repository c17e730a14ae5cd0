// The Gadget binary reader over arbitrary bytes: whatever the records say, it
// ends with the particles or with a failure naming the file, never a crash,
// a hang or a reservation beyond what the file can hold. The first input
// byte chooses the types asked for; the rest is the file.
#include "io/gadget_snapshot.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<int> types;
    for (int t = 0; t < 6; ++t) {
        if ((data[0] >> t) & 1) types.push_back(t);
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int fd = fuzz::memory_file(bytes);
    const std::string path = fuzz::memory_file_path(fd);
    ParticleSet set;
    ReadReport report;
    try {
        read_gadget_snapshot(path, types, set, report);
    } catch (const StarprofileError& error) {
        ::close(fd);
        const Error& e = error.error();
        FUZZ_CHECK(e.kind == ErrorKind::Catalogue || e.kind == ErrorKind::NoParticles,
                   "unexpected kind of failure: %s", error.what());
        FUZZ_CHECK(e.subject == path, "the failure names another file: %s", error.what());
        FUZZ_CHECK(set.count == 0 || !set.x.empty(), "a failure left a count without arrays");
        return 0;
    }
    ::close(fd);
    const auto n = static_cast<size_t>(set.count);
    FUZZ_CHECK(set.count > 0, "success without particles");
    // Every particle read takes at least 3 x 4 bytes of POS and 4 of ID.
    FUZZ_CHECK(16 * n <= bytes.size(), "%zu particles from %zu bytes", n, bytes.size());
    FUZZ_CHECK(set.mass.size() == n && set.x.size() == n && set.y.size() == n &&
                   set.z.size() == n && set.id64.size() == n,
               "arrays of another length than the count %zu", n);
    FUZZ_CHECK(report.files.size() == 1 && report.files[0] == path, "files read: %zu",
               report.files.size());
    return 0;
}
