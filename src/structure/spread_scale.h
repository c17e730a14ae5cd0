#pragma once

#include "base/parallel.h"
#include "io/particle_set.h"

/// A power of two near the spread of the positions, so that a stage whose
/// stopping rule is an absolute number (the centre's kCentreTolerance, the
/// Jacobi threshold) can run in units where that number is relative, and so
/// that every length it gives scales exactly with the catalogue's unit.

/// The exponent e of the largest of the three median absolute deviations of
/// x, y and z (finite values only), as std::frexp gives it: the spread lies
/// in [2^(e-1), 2^e). 0 when that spread is 0 or cannot be had, and when
/// scaling the positions by 2^-e would not be exact (a nonzero coordinate
/// would fall below the smallest normal double, or one would overflow).
/// Reads the positions on up to `threads` threads; its working arrays (those
/// of value_of_rank, rank_selection.h) live only in the call. Scaling a
/// catalogue by 2^k (inexact cases aside) changes e by exactly k.
int spread_exponent(const ParticleSet& set, Workers threads = 1);

/// Multiplies every position by 2^exponent (std::ldexp), in place, on up to
/// `threads` threads.
void scale_positions(ParticleSet& set, int exponent, Workers threads = 1);
