#pragma once

// Whether the sums that have a vector path (two doubles a register) take it.
// They do where the compiler targets SSE2, as every x86-64 does, unless the
// build asks for the portable paths alone (CMake's STARPROFILE_PORTABLE), which
// give the same bits: each lane adds, multiplies and rounds as a plain double
// does. The tests run both builds, so that either half stays right.
#if defined(__SSE2__) && !defined(STARPROFILE_PORTABLE)
#define STARPROFILE_VECTOR_SUMS 1
#include <emmintrin.h>
#else
#define STARPROFILE_VECTOR_SUMS 0
#endif
