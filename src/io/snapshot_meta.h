#pragma once

#include <array>
#include <optional>

/// What a snapshot's header says about the particles besides the particles
/// themselves, in the snapshot's own units. Every field is optional: a field
/// is set only when the snapshot gives it, and text catalogues give none.
///
/// HDF5 snapshots of the Gadget family fill it from these attributes, the
/// first one found winning, in the groups /Header, /Parameters, /Units and
/// /Cosmology in that order (Gadget-2/3 and AREPO put most in /Header,
/// Gadget-4 its units and h in /Parameters, SWIFT its units in /Units and h
/// in /Cosmology):
///
///   unit_length_cm          UnitLength_in_cm; SWIFT: "Unit length in cgs (U_L)"
///   unit_mass_g             UnitMass_in_g; SWIFT: "Unit mass in cgs (U_M)"
///   unit_velocity_cm_per_s  UnitVelocity_in_cm_per_s; SWIFT: U_L / "Unit time
///                           in cgs (U_t)"
///   unit_time_s             SWIFT: "Unit time in cgs (U_t)"; otherwise
///                           UnitLength_in_cm / UnitVelocity_in_cm_per_s
///   comoving                ComovingIntegrationOn (Gadget-4, AREPO); SWIFT:
///                           "Cosmological run"; not 0: Time is the scale
///                           factor
///   time                    Time (the scale factor in a cosmological run)
///   redshift                Redshift
///   box_size                BoxSize, one value or three (one per axis; a
///                           single value stands for all three); 0: no box
///   hubble_param            HubbleParam; SWIFT: h
///
/// A value present but not one finite number (or, for BoxSize, three) is the
/// catalogue's failure, never silently dropped; the units must be positive
/// and the box not negative.
struct SnapshotMeta {
    std::optional<double> unit_length_cm;
    std::optional<double> unit_mass_g;
    std::optional<double> unit_velocity_cm_per_s;
    std::optional<double> time;
    std::optional<double> redshift;
    /// The box's edge along x, y and z. A periodic box when any edge is
    /// above 0; all 0 (as Gadget writes for a non-periodic run): no box.
    std::optional<std::array<double, 3>> box_size;
    std::optional<double> hubble_param;
    std::optional<double> unit_time_s;
    std::optional<bool> comoving;
};

/// Whether the header's Time is the scale factor a = 1/(1+z): as its
/// comoving flag says where it gives one; otherwise when it gives a
/// Redshift above 0 and Time equals 1/(1 + Redshift) within 1e-6 (a run in
/// physical time writes Redshift 0 or none). A header without the flag at
/// z = 0 and Time 1 is taken as physical time.
inline bool time_is_scale_factor(const SnapshotMeta& meta) {
    if (meta.comoving) return *meta.comoving;
    if (!meta.time || !meta.redshift || !(*meta.redshift > 0.0)) return false;
    const double a = 1.0 / (1.0 + *meta.redshift);
    return *meta.time > 0.0 && (*meta.time - a < 1e-6 * a && a - *meta.time < 1e-6 * a);
}
