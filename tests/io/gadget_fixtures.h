#pragma once

// Gadget binary snapshots for the tests, written byte by byte from the
// format's description: Fortran records (a 4-byte length before and after),
// the 256-byte header, POS, VEL, ID and MASS, in format 1 or with format 2's
// label records, in the machine's byte order or swapped.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

/// The particles of one type in one file.
struct GadgetType {
    std::vector<double> coordinates;  // rows x 3
    std::vector<double> masses;       // empty: the type's mass_table entry
    std::vector<uint64_t> ids;
    size_t rows() const { return coordinates.size() / 3; }
};

struct GadgetFile {
    std::array<GadgetType, 6> types;
    std::array<double, 6> mass_table{};
    std::array<uint64_t, 6> total{};  // Nall (+ NallHW)
    int32_t files = 1;
    double time = 0.0, redshift = 0.0, box = 0.0, hubble = 0.7;
    bool format2 = false;
    bool swapped = false;
    bool double_positions = true;
    bool double_masses = true;
    bool wide_ids = false;
};

struct GadgetBytes {
    std::string bytes;
    bool swapped = false;

    void word(uint32_t v) {
        if (swapped) v = __builtin_bswap32(v);
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void word64(uint64_t v) {
        if (swapped) v = __builtin_bswap64(v);
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void real(double v, bool wide) {
        if (wide) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            word64(bits);
        } else {
            const auto f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            word(bits);
        }
    }
};

/// The bytes of `file`; `label` records come first in format 2.
inline std::string gadget_bytes(const GadgetFile& file) {
    GadgetBytes out;
    out.swapped = file.swapped;
    auto block = [&](const char* label, const GadgetBytes& body) {
        if (file.format2) {
            out.word(8);
            out.bytes.append(label, 4);
            out.word(static_cast<uint32_t>(body.bytes.size() + 8));
            out.word(8);
        }
        out.word(static_cast<uint32_t>(body.bytes.size()));
        out.bytes += body.bytes;
        out.word(static_cast<uint32_t>(body.bytes.size()));
    };
    GadgetBytes head{std::string(), file.swapped};
    for (const GadgetType& t : file.types) head.word(static_cast<uint32_t>(t.rows()));
    for (const double m : file.mass_table) head.real(m, true);
    head.real(file.time, true);
    head.real(file.redshift, true);
    head.word(0);  // FlagSfr
    head.word(0);  // FlagFeedback
    for (const uint64_t n : file.total) head.word(static_cast<uint32_t>(n));
    head.word(0);  // FlagCooling
    head.word(static_cast<uint32_t>(file.files));
    head.real(file.box, true);
    head.real(0.3, true);  // Omega0
    head.real(0.7, true);  // OmegaLambda
    head.real(file.hubble, true);
    head.word(0);  // FlagAge
    head.word(0);  // FlagMetals
    for (const uint64_t n : file.total) head.word(static_cast<uint32_t>(n >> 32));
    head.bytes.resize(256, '\0');
    block("HEAD", head);

    GadgetBytes pos{std::string(), file.swapped}, vel{std::string(), file.swapped};
    GadgetBytes ids{std::string(), file.swapped}, masses{std::string(), file.swapped};
    for (size_t k = 0; k < file.types.size(); ++k) {
        const GadgetType& t = file.types[k];
        for (const double v : t.coordinates) {
            pos.real(v, file.double_positions);
            vel.real(-v, file.double_positions);
        }
        for (const uint64_t id : t.ids) {
            if (file.wide_ids) {
                ids.word64(id);
            } else {
                ids.word(static_cast<uint32_t>(id));
            }
        }
        if (file.mass_table[k] == 0.0) {
            for (const double m : t.masses) masses.real(m, file.double_masses);
        }
    }
    block("POS ", pos);
    block("VEL ", vel);
    block("ID  ", ids);
    if (!masses.bytes.empty()) block("MASS", masses);
    return out.bytes;
}

}  // namespace fixtures
