#pragma once

#include <cstddef>
#include <cstring>

/// The eight bytes that open an HDF5 file (at byte 0, or after a user block).
inline constexpr unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

/// Whether the `size` bytes at `bytes` begin with the signature.
inline bool starts_with_hdf5_signature(const void* bytes, size_t size) {
    return size >= sizeof kHdf5Signature &&
           std::memcmp(bytes, kHdf5Signature, sizeof kHdf5Signature) == 0;
}
